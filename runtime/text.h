// Text: 0 to 32,767 8-bit characters, positions counted from 1, compared and
// searched byte for byte. Held in std::string; these operations give the exact
// results at the edges (an empty cut, error 5 on a bad argument).
#pragma once

#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

namespace fenlimar {

using Text = std::string;

/// The longest text there can be.
constexpr int kMaxTextLength = 32767;

/// At most `count` characters of `t` from position `start`; empty when `start` lies beyond `t`.
/// Error 5 when count < 0 or start < 1.
Text Substring(std::string_view t, int start, int count, std::source_location where = std::source_location::current());

/// The characters of `t` from position `start` to its end. Error 5 when start < 1.
Text Substring(std::string_view t, int start, std::source_location where = std::source_location::current());

/// Replaces characters of `target` from `start` by those of `source`, never changing its length.
/// Error 5 when start < 1 or start > length(target).
void Overlay(Text& target, int start, std::string_view source,
             std::source_location where = std::source_location::current());

/// `n` blanks. Error 5 when n < 0.
Text Blanks(int n, std::source_location where = std::source_location::current());

/// The parts one after another. Error 5 when the result would pass 32,767 characters.
Text Concat(std::initializer_list<std::string_view> parts,
            std::source_location where = std::source_location::current());

}  // namespace fenlimar
