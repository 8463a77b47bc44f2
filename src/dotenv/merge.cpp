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

// Entries (a line, or the lines of a quoted value) that are credentials,
// Varnel comments or blank form clusters. A cluster that holds a credential
// or the header is an old block: its
// credentials, comments and the blank lines between them go; blank lines at
// its edges separate it from the user's lines and stay, but for those that
// end the file. A lone "# API URL" comment elsewhere is the user's and
// stays.
std::string merge_block(std::string_view old_text, std::string_view block) {
    if (old_text.starts_with(BYTE_ORDER_MARK)) old_text.remove_prefix(BYTE_ORDER_MARK.size());
    std::vector<Piece> entries;
    // At most a piece a line: reserved once, as growing would copy them all
    // over and over.
    entries.reserve(static_cast<std::size_t>(std::ranges::count_if(old_text, [](char c) {
                        return c == '\n' || c == '\r';
                    })) +
                    1);
    for_each_entry(old_text, [&](const Entry& entry) {
        const Role role = role_of(entry);
        if (role == Role::Blank && !entries.empty() && entries.back().role == Role::Blank) {
            entries.back().text = std::string_view(entries.back().text.data(),
                                                   entries.back().text.size() + entry.text.size());
        } else {
            entries.push_back({entry.text, role, entry.kind == EntryKind::Unparsable});
        }
        return true;
    });
    std::vector<Role> roles;
    roles.reserve(entries.size());
    for (const Piece& entry : entries) roles.push_back(entry.role);

    std::vector<bool> removed(entries.size(), false);
    std::optional<std::size_t> old_block_at;
    for (std::size_t begin = 0; begin < entries.size();) {
        if (roles[begin] == Role::Other) {
            ++begin;
            continue;
        }
        std::size_t end = begin;
        bool old_block = false;
        std::optional<std::size_t> first_marked;
        std::size_t last_marked = 0;
        for (; end < entries.size() && roles[end] != Role::Other; ++end) {
            if (roles[end] == Role::Blank) continue;
            old_block = old_block || roles[end] == Role::Credential || roles[end] == Role::Header;
            if (!first_marked) first_marked = end;
            last_marked = end;
        }
        if (old_block) {
            for (std::size_t i = *first_marked; i <= last_marked; ++i) removed[i] = true;
            if (!old_block_at) old_block_at = *first_marked;
        }
        begin = end;
    }
    // Blank lines that end the file go too: nothing reads them, and they are
    // what a rewrite in place that was killed before it cut the file to
    // length leaves behind, which the next save must not keep.
    for (std::size_t i = entries.size(); i > 0 && roles[i - 1] == Role::Blank; --i) removed[i - 1] = true;

    // The loader stops at the first entry it cannot read; the block must come
    // before it.
    std::optional<std::size_t> stop;
    for (std::size_t i = 0; i < entries.size() && !stop; ++i) {
        if (!removed[i] && entries[i].unparsable) stop = i;
    }
    std::optional<std::size_t> block_at = old_block_at;
    bool set_apart = false; // blank lines around a block put in front of a user's line
    if (stop && (!block_at || *block_at > *stop)) {
        block_at = stop;
        set_apart = true;
    }

    std::string text;
    text.reserve(old_text.size() + block.size() + 2);
    std::optional<Role> last_kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (block_at == i) {
            if (set_apart && last_kept && *last_kept != Role::Blank) text += '\n';
            text += block;
            if (set_apart) text += '\n';
        }
        if (removed[i]) continue;
        last_kept = roles[i];
        text += entries[i].text;
        // Only the last entry can lack its line end; the file ends with one.
        if (text.back() != '\n' && text.back() != '\r') text += '\n';
    }
    if (!block_at) {
        if (last_kept) text += '\n'; // a blank line sets the block apart
        text += block;
    }
    return text;
}

} // namespace varnel::dotenv
