// Arbitrary bytes decoded as a response body under every character set glibc
// knows: the names `iconv -l` lists, read once at start. No crash, leak or
// hang; the text is always well-formed UTF-8 and grows at most a few times
// over the body.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/charset.h"
#include "core/utf8.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string>& charsets() {
    static std::vector<std::string> names;
    return names;
}

// `iconv -l` prints the names one to a line ("ISO-2022-CN-EXT//"), or several
// to a line separated by commas.
std::vector<std::string> iconv_names() {
    std::unique_ptr<FILE, decltype(&pclose)> list(popen("iconv -l", "r"), pclose);
    check(list != nullptr);
    std::vector<std::string> names;
    std::string name;
    for (int c; (c = std::fgetc(list.get())) != EOF;) {
        if (c == ',' || c == '\n' || c == ' ') {
            while (name.ends_with('/')) name.pop_back();
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += static_cast<char>(c);
        }
    }
    check(names.size() > 100); // glibc knows over a thousand
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    charsets() = iconv_names();
    // The ones decoded without iconv, and no name at all.
    for (const char* name : {"utf-8", "utf-16", "utf-16le", "utf-16be", ""}) charsets().emplace_back(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    // The first two bytes pick the character set; the rest is the body.
    const std::string& charset = charsets()[(data[0] << 8 | data[1]) % charsets().size()];
    const std::string content_type =
        charset.empty() ? "application/json" : "application/json; charset=\"" + charset + "\"";
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string text = varnel::api::decode_body_text(std::string(body), content_type).text;
    check(varnel::is_valid_utf8(text));
    check(text.size() <= 12 * body.size() + 12);
    return 0;
}
