/*
 * Copyright (C) 2026 The libril_dovix Authors
 * SPDX-License-Identifier: Apache-2.0
 */

#include <gtest/gtest.h>
#include <stdio.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

// The built library and the nm that reads its target's symbols, given by the build.
#ifndef RIL_DOVIX_LIBRARY
#error "RIL_DOVIX_LIBRARY must name the built shared library"
#endif
#ifndef RIL_DOVIX_NM
#error "RIL_DOVIX_NM must name the nm of the target toolchain"
#endif

namespace {

// The demangled names of the symbols that the library defines in its dynamic symbol table.
std::vector<std::string> exportedSymbols() {
    const std::string command =
            std::string("'") + RIL_DOVIX_NM + "' -D --defined-only -C '" + RIL_DOVIX_LIBRARY + "'";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(nullptr, pipe) << command;
    if (pipe == nullptr) return {};
    std::vector<std::string> names;
    char line[4096];
    while (fgets(line, sizeof(line), pipe) != nullptr) {
        // "<address> <type> <name>"; the name may hold blanks, and a version after '@'.
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const size_t type = text.find(' ');
        if (type == std::string::npos || type + 3 > text.size()) continue;
        std::string name = text.substr(type + 3);
        const size_t version = name.find('@');
        if (version != std::string::npos) name.erase(version);
        names.push_back(name);
    }
    EXPECT_EQ(0, pclose(pipe)) << command;
    return names;
}

// One pattern per name of the public interface. The spelling of the standard types varies with
// the standard library (std::__cxx11::basic_string, std::__1::basic_string, std::string) and of
// uint64_t with the ABI, so those parts are loose; nothing else is.
const char* const kInterface[] = {
        R"(HalDebug::HalDebug\(\))",
        R"(HalDebug::getInstance\(\))",
        R"(HalDebug::initSingleton\(\))",
        R"(HalDebug::debug\(char const\*, kestro_haldebug_buffer_e\))",
        R"(HalDebug::dump\(int\))",
        R"(HalDebug::fEnabled)",
        R"(HalDebug::initFlag)",
        R"(Ringbuffer::Ringbuffer\(unsigned long( long)?, STRING const&\))",
        R"(Ringbuffer::append\(STRING const&\))",
        R"(Ringbuffer::getData(\[abi:\w+\])?\(\) const)",
        R"(adjustBufferSize\(\))",
        R"(haldebug_buf_size_array)",
        R"(haldebug_buf_name_array)",
};

std::regex interfacePattern(const std::string& pattern) {
    static const std::string kString =
            R"((std::string|std::basic_string<char>|std::(\w+::)?basic_string<char, )"
            R"(std::(\w+::)?char_traits<char>, std::(\w+::)?allocator<char> ?>))";
    std::string expanded = pattern;
    for (size_t at = expanded.find("STRING"); at != std::string::npos;
         at = expanded.find("STRING", at + kString.size())) {
        expanded.replace(at, 6, kString);
    }
    return std::regex(expanded);
}

TEST(Exports, are_exactly_the_public_interface) {
    const std::vector<std::string> symbols = exportedSymbols();
    ASSERT_FALSE(symbols.empty()) << "no symbols read from " << RIL_DOVIX_LIBRARY;

    std::set<std::string> unmatched(std::begin(kInterface), std::end(kInterface));
    for (const std::string& symbol : symbols) {
        bool known = false;
        for (const char* pattern : kInterface) {
            if (std::regex_match(symbol, interfacePattern(pattern))) {
                known = true;
                unmatched.erase(pattern);
            }
        }
        // Implicit members (HalDebug's destructor, Ringbuffer's copy, move and destructor),
        // internal helpers and instances of standard templates all land here.
        EXPECT_TRUE(known) << "exported but not part of the interface: " << symbol;
    }
    for (const std::string& pattern : unmatched) {
        ADD_FAILURE() << "part of the interface but not exported: " << pattern;
    }
}

}  // namespace
