#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/model_type_error.h"

// Strict readers and writers shared by the server models: a present value must have exactly the
// field's JSON type; missing and null both leave the field absent.
namespace rollmere::json_fields {

using Json = nlohmann::ordered_json;

std::string typeName(const Json &value);

// Throws unless `value` is a JSON object; `what` names it in the error.
void requireObject(const Json &value, const std::string &what);

void read(const Json &object, const char *key, std::optional<std::int64_t> &out);
void read(const Json &object, const char *key, std::optional<std::string> &out);
void read(const Json &object, const char *key, std::optional<bool> &out);

template <typename Model> void read(const Json &object, const char *key, std::optional<Model> &out)
{
    out.reset();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    requireObject(*it, key);
    try {
        out = Model::fromJson(*it);
    } catch (const ModelTypeError &e) {
        throw e.within(key);
    }
}

template <typename Model>
void read(const Json &object, const char *key, std::optional<std::vector<Model>> &out)
{
    out.reset();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_array())
        throw ModelTypeError(key, "an array", typeName(*it));
    std::vector<Model> list;
    list.reserve(it->size());
    for (std::size_t i = 0; i < it->size(); ++i) {
        const std::string where = std::string(key) + "[" + std::to_string(i) + "]";
        const Json &element = (*it)[i];
        requireObject(element, where);
        try {
            list.push_back(Model::fromJson(element));
        } catch (const ModelTypeError &e) {
            throw e.within(where);
        }
    }
    out = std::move(list);
}

template <typename T> Json write(const std::optional<T> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// Lists and nested models are written only when present.
template <typename Model>
void writeIfPresent(Json &object, const char *key, const std::optional<std::vector<Model>> &value)
{
    if (!value)
        return;
    Json array = Json::array();
    for (const Model &m : *value)
        array.push_back(m.toJson());
    object[key] = std::move(array);
}

template <typename Model>
void writeIfPresent(Json &object, const char *key, const std::optional<Model> &value)
{
    if (value)
        object[key] = value->toJson();
}

} // namespace rollmere::json_fields
