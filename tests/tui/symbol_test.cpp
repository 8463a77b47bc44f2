#include "tui/symbol.h"

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace varnel::tui {
namespace {

// Texts of every length around the point where a symbol leaves the cell for
// the heap, each with distinct bytes, so a byte copied to the wrong place shows.
std::vector<std::string> texts() {
    std::vector<std::string> all;
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26 + (i >= 26 ? 6 : 0));
        all.push_back(text);
    }
    all.push_back("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // one cluster of 18 bytes
    all.push_back(std::string("a\0b", 3));
    return all;
}

TEST(Symbol, HoldsEveryTextWhole) {
    EXPECT_EQ(Symbol(), " ");
    for (const std::string& text : texts()) {
        SCOPED_TRACE(text.size());
        Symbol symbol(text);
        EXPECT_EQ(symbol, text);
        EXPECT_EQ(symbol.size(), text.size());
        EXPECT_EQ(symbol.empty(), text.empty());
        EXPECT_EQ(symbol, Symbol(text));

        // Copies and moves between short and long texts, both ways.
        for (const std::string& other : {std::string("x"), std::string(30, 'y')}) {
            Symbol target(other);
            target = symbol;
            EXPECT_EQ(target, text);
            Symbol copy(target);
            EXPECT_EQ(copy, text);
            Symbol moved(std::move(copy));
            EXPECT_EQ(moved, text);
            target = Symbol(other);
            EXPECT_EQ(target, other);
            target = std::move(moved);
            EXPECT_EQ(target, text);
            target = other;
            EXPECT_EQ(target, other);
        }
        Symbol& self = symbol;
        symbol = self;
        EXPECT_EQ(symbol, text);
        symbol.clear();
        EXPECT_TRUE(symbol.empty());
        symbol.set_ascii('q');
        EXPECT_EQ(symbol, "q");
    }
}

TEST(Symbol, EqualOnlyForTheSameText) {
    const std::vector<std::string> all = texts();
    for (const std::string& a : all) {
        for (const std::string& b : all) EXPECT_EQ(Symbol(a) == Symbol(b), a == b) << a << " / " << b;
    }
    EXPECT_NE(Symbol("ab"), Symbol(std::string("ab\0", 3)));

    std::ostringstream out;
    out << Symbol("\u4E2D") << Symbol(std::string(20, 'z'));
    EXPECT_EQ(out.str(), "\u4E2D" + std::string(20, 'z'));
    EXPECT_EQ(std::string("<") + Symbol("x"), "<x");
}

} // namespace
} // namespace varnel::tui
