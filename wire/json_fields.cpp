/*
 * Holds the type checks behind the strict JSON readers. Each scalar read clears its output, looks
 * the key up through presentValue, tests the JSON type and only then converts, so a mismatch
 * throws an error naming the key and leaves the output empty.
 */
#include "wire/json_fields.h"

#include <limits>

namespace rollmere::json_fields {
namespace {

// Folds a missing key and an explicit null into nullptr. The pointer refers into `object`, so it
// must not outlive it.
const Json *presentValue(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

} // namespace

// The article is part of the text because it follows "got " in the error message.
std::string typeName(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "an integer";
    case Json::value_t::number_float:
        return "a number with a fraction or exponent";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "a binary value";
    }
}

void requireObject(const Json &value, const std::string &what)
{
    if (!value.is_object())
        throw ModelTypeError(what, "an object", typeName(value));
}

void read(const Json &object, const char *key, std::optional<std::int64_t> &out)
{
    out.reset();
    const Json *value = presentValue(object, key);
    if (!value)
        return;
    // Tested first because is_number_integer is also true for unsigned values, and the parser
    // stores non-negative integers as unsigned. 9223372036854775807 fits; one more throws, where
    // the cast would turn it negative.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw ModelTypeError(key, "a 64-bit signed integer", "an integer out of range");
        out = static_cast<std::int64_t>(u);
        return;
    }
    if (!value->is_number_integer())
        throw ModelTypeError(key, "an integer", typeName(*value));
    out = value->get<std::int64_t>();
}

void read(const Json &object, const char *key, std::optional<std::string> &out)
{
    out.reset();
    const Json *value = presentValue(object, key);
    if (!value)
        return;
    if (!value->is_string())
        throw ModelTypeError(key, "a string", typeName(*value));
    out = value->get<std::string>();
}

void read(const Json &object, const char *key, std::optional<bool> &out)
{
    out.reset();
    const Json *value = presentValue(object, key);
    if (!value)
        return;
    // Nothing is converted to a boolean: 0, 1 and "true" all throw.
    if (!value->is_boolean())
        throw ModelTypeError(key, "a boolean", typeName(*value));
    out = value->get<bool>();
}

} // namespace rollmere::json_fields
