// Reading a tool's own options with CLI11 the one way the tools share:
// --help and --version are answers for standard output, not refusals.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <utility>

namespace zorim_app {

struct Cli11Parse {
    enum Result : uint8_t {
        go_on,     // the options are read; the tool runs
        answered,  // --help or --version: `text` goes to standard output, the status is 0
        refused,   // `text` is CLI11's reason, without the tool's name
    } result = go_on;
    std::string text;
};

// Parses with `app.parse(args...)` (a vector of arguments in reverse order,
// or argc and argv).
template <class... Args>
Cli11Parse cli11_parse(CLI::App& app, Args&&... args)
{
    Cli11Parse r;
    try {
        app.parse(std::forward<Args>(args)...);
    } catch (const CLI::CallForHelp&) {
        r = {Cli11Parse::answered, app.help()};
    } catch (const CLI::CallForVersion& e) {
        r = {Cli11Parse::answered, e.what()};
    } catch (const CLI::ParseError& e) {
        r = {Cli11Parse::refused, e.what()};
    }
    return r;
}

}  // namespace zorim_app
