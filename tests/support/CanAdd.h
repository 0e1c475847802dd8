// CanAdd<Target, Value>: whether target.addItem(key, value) compiles for a
// value of type Value (a deleted or ambiguous overload makes it false).
#pragma once

#include <cpp/lang/String.h>

#include <type_traits>
#include <utility>

namespace testsupport {

template <typename Target, typename Value, typename = void>
struct CanAdd : std::false_type {};
template <typename Target, typename Value>
struct CanAdd<Target, Value,
              std::void_t<decltype(std::declval<Target&>().addItem(
                  std::declval<const cpp::lang::String&>(), std::declval<Value>()))>>
    : std::true_type {};

}  // namespace testsupport
