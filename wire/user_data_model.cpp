/*
 * Converts server users and their envelope between JSON and structs, leaving type checks and error
 * paths to the shared readers. Keys the model does not read are dropped, so toJson does not
 * reproduce the full input.
 */
#include "wire/user_data_model.h"

#include "wire/json_fields.h"

namespace rollmere {

using namespace json_fields;

UserDataModel UserDataModel::fromJson(const nlohmann::ordered_json &json)
{
    requireObject(json, "");
    UserDataModel m;
    read(json, "id", m.id);
    read(json, "name", m.name);
    read(json, "card_no", m.cardNo);
    read(json, "user_type", m.userType);
    read(json, "shift", m.shift);
    read(json, "department_id", m.departmentId);
    read(json, "session_id", m.sessionId);
    read(json, "semester_id", m.semesterId);
    return m;
}

nlohmann::ordered_json UserDataModel::toJson() const
{
    // Session comes before semester here, the reverse of an attendance row, and ordered_json keeps
    // this order in the output.
    return {{"id", write(id)},
            {"name", write(name)},
            {"card_no", write(cardNo)},
            {"user_type", write(userType)},
            {"shift", write(shift)},
            {"department_id", write(departmentId)},
            {"session_id", write(sessionId)},
            {"semester_id", write(semesterId)}};
}

UserResponseModel UserResponseModel::fromJson(const nlohmann::ordered_json &json)
{
    requireObject(json, "");
    UserResponseModel m;
    read(json, "message", m.message);
    read(json, "data", m.data);
    return m;
}

nlohmann::ordered_json UserResponseModel::toJson() const
{
    nlohmann::ordered_json json = {{"message", write(message)}};
    // An empty list is written as []; an absent one leaves the key out.
    writeIfPresent(json, "data", data);
    return json;
}

} // namespace rollmere
