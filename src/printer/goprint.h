// Operand rules of the print family every output of the program follows:
//   sprint:   operands one after the other, a blank between two operands only when
//             neither of them is a text;
//   sprintln: a blank between every two operands, then a newline.
// Texts (anything convertible to std::string_view) are written as they are; other operands
// in their plain value form: bool as true/false, integers in decimal, floating-point numbers in
// their shortest exact form, with an exponent when it is below -4 or from 6 on (a million is
// written 1e+06), errors as their message, lists of texts as "[a b c]".
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "core/error.h"
#include "core/gofmt.h"

namespace vn::printer {

struct Operand {
  std::string text;
  bool isText = false;
};

// Shortest form of a floating-point number as the print family writes it.
std::string formatFloat(double v, bool single);

template <typename T>
Operand toOperand(const T& v) {
  using D = std::remove_cvref_t<T>;
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return {std::string(std::string_view(v)), true};
  } else if constexpr (std::is_same_v<D, bool>) {
    return {v ? "true" : "false", false};
  } else if constexpr (std::is_floating_point_v<D>) {
    return {formatFloat(static_cast<double>(v), std::is_same_v<D, float>), false};
  } else if constexpr (std::is_same_v<D, std::vector<std::string>>) {
    return {goList(v), false};
  } else {
    return {fmt::format("{}", v), false};
  }
}

std::string joinPrint(const std::vector<Operand>& ops);
std::string joinPrintln(const std::vector<Operand>& ops);

template <typename... A>
std::string sprint(const A&... a) {
  return joinPrint(std::vector<Operand>{toOperand(a)...});
}

template <typename... A>
std::string sprintln(const A&... a) {
  return joinPrintln(std::vector<Operand>{toOperand(a)...});
}

}  // namespace vn::printer
