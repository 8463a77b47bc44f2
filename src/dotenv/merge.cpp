#include "dotenv/merge.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "dotenv/grammar.h"

namespace varnel::dotenv {

namespace {

constexpr std::string_view BLOCK_HEADER = "# Varnel Configuration";
constexpr std::string_view URL_COMMENT = "# API URL";
constexpr std::string_view KEY_COMMENT = "# API Key";

// How a line of an existing file relates to the block a save writes.
enum class Role : std::uint8_t {
    Credential, // API_URL= or API_KEY=, with or without "export "
    Header,     // "# Varnel Configuration"
    Comment,    // "# API URL" or "# API Key"
    Blank,
    Other,
};

// An entry, or a run of blank lines, which a save treats alike: a file of a
// million blank lines is one piece.
struct Piece {
    std::string_view text;
    Role role = Role::Other;
    bool unparsable = false;
};

Role role_of(const Entry& entry) {
    if (entry.kind != EntryKind::Skipped) {
        const std::optional<std::string_view> key = key_of(entry.text);
        return key && (*key == "API_URL" || *key == "API_KEY") ? Role::Credential : Role::Other;
    }
    std::string_view line = entry.text;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.find_first_not_of(" \t") == std::string_view::npos) return Role::Blank;
    if (line == BLOCK_HEADER) return Role::Header;
    if (line == URL_COMMENT || line == KEY_COMMENT) return Role::Comment;
    return Role::Other;
}

} // namespace

std::string credentials_block(std::string_view api_url, std::string_view api_key) {
    std::string block;
    block.append(BLOCK_HEADER).append("\n");
    block.append(URL_COMMENT).append("\nAPI_URL=").append(quote_value(api_url)).append("\n\n");
    block.append(KEY_COMMENT).append("\nAPI_KEY=").append(quote_value(api_key)).append("\n");
    return block;
}

namespace {

// The entries of `text` (a line, or the lines of a quoted value), in order,
// each run of blank lines as one piece.
std::vector<Piece> pieces_of(std::string_view text) {
    std::vector<Piece> pieces;
    // At most a piece a line: reserved once, as growing would copy them all
    // over and over.
    pieces.reserve(
        static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return c == '\n' || c == '\r'; })) + 1);
    for_each_entry(text, [&](const Entry& entry) {
        const Role role = role_of(entry);
        if (role == Role::Blank && !pieces.empty() && pieces.back().role == Role::Blank) {
            Piece& blanks = pieces.back();
            blanks.text = std::string_view(blanks.text.data(), blanks.text.size() + entry.text.size());
        } else {
            pieces.push_back({entry.text, role, entry.kind == EntryKind::Unparsable});
        }
        return true;
    });
    return pieces;
}

// A run of pieces that are credentials, Varnel comments or blank, up to the
// next line of the user's.
struct Cluster {
    std::size_t end = 0;                     // past its last piece
    std::optional<std::size_t> first_marked; // its first piece that is not blank
    std::size_t last_marked = 0;             // and its last
    bool old_block = false;                  // it holds a credential or the header
};

Cluster cluster_from(const std::vector<Role>& roles, std::size_t begin) {
    Cluster cluster;
    cluster.end = begin;
    for (; cluster.end < roles.size() && roles[cluster.end] != Role::Other; ++cluster.end) {
        const Role role = roles[cluster.end];
        if (role == Role::Blank) continue;
        cluster.old_block = cluster.old_block || role == Role::Credential || role == Role::Header;
        if (!cluster.first_marked) cluster.first_marked = cluster.end;
        cluster.last_marked = cluster.end;
    }
    return cluster;
}

// What a save takes out of the old text.
struct OldBlocks {
    std::vector<bool> removed;              // a flag a piece
    std::optional<std::size_t> first_piece; // where the first old block began
};

// A cluster that holds a credential or the header is an old block: its
// credentials, comments and the blank lines between them go; blank lines at
// its edges separate it from the user's lines and stay, but for those that
// end the file. A lone "# API URL" comment elsewhere is the user's and stays.
OldBlocks find_old_blocks(const std::vector<Piece>& pieces) {
    std::vector<Role> roles;
    roles.reserve(pieces.size());
    for (const Piece& piece : pieces) roles.push_back(piece.role);

    OldBlocks old;
    old.removed.assign(pieces.size(), false);
    for (std::size_t begin = 0; begin < roles.size();) {
        if (roles[begin] == Role::Other) {
            ++begin;
            continue;
        }
        const Cluster cluster = cluster_from(roles, begin);
        if (cluster.old_block) {
            for (std::size_t i = *cluster.first_marked; i <= cluster.last_marked; ++i) old.removed[i] = true;
            if (!old.first_piece) old.first_piece = cluster.first_marked;
        }
        begin = cluster.end;
    }
    // Blank lines that end the file go too: nothing reads them, and they are
    // what a rewrite in place that was killed before it cut the file to
    // length leaves behind, which the next save must not keep.
    for (std::size_t i = roles.size(); i > 0 && roles[i - 1] == Role::Blank; --i) old.removed[i - 1] = true;
    return old;
}

// Where the block goes: before piece `at`, or after the last when none.
struct Place {
    std::optional<std::size_t> at;
    bool set_apart = false; // by blank lines around it, put in front of a user's line
};

// In the first old block's place, unless the loader stops before it, at the
// first entry it cannot read: the block then comes in front of that entry.
Place place_of_block(const std::vector<Piece>& pieces, const OldBlocks& old) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (old.removed[i] || !pieces[i].unparsable) continue;
        if (!old.first_piece || *old.first_piece > i) return {.at = i, .set_apart = true};
        break;
    }
    return {.at = old.first_piece};
}

// The pieces kept, each ending its line, with the block in its place.
std::string joined(const std::vector<Piece>& pieces, const OldBlocks& old, Place place, std::string_view block,
                   std::size_t old_size) {
    std::string text;
    text.reserve(old_size + block.size() + 2);
    std::optional<Role> last_kept;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (place.at == i) {
            if (place.set_apart && last_kept && *last_kept != Role::Blank) text += '\n';
            text += block;
            if (place.set_apart) text += '\n';
        }
        if (old.removed[i]) continue;
        last_kept = pieces[i].role;
        text += pieces[i].text;
        // Only the last piece can lack its line end; the file ends with one.
        if (text.back() != '\n' && text.back() != '\r') text += '\n';
    }
    if (!place.at) {
        if (last_kept) text += '\n'; // a blank line sets the block apart
        text += block;
    }
    return text;
}

} // namespace

std::string merge_block(std::string_view old_text, std::string_view block) {
    if (old_text.starts_with(BYTE_ORDER_MARK)) old_text.remove_prefix(BYTE_ORDER_MARK.size());
    const std::vector<Piece> pieces = pieces_of(old_text);
    const OldBlocks old = find_old_blocks(pieces);
    return joined(pieces, old, place_of_block(pieces, old), block, old_text.size());
}

} // namespace varnel::dotenv
