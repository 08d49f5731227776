/*
 * Turns a paginated attendance list from JSON into plain structs and back. Parsing runs from the
 * envelope inwards: it reads "data" as a page, the page reads its "data" and "links" arrays, and
 * each row reads its "user", with the field's type selecting the read overload and so the nested
 * fromJson. Keys without a matching read are ignored, while a wrong type in a key that is read
 * aborts the whole parse. Writing follows the same nesting: absent plain fields come out as null,
 * absent nested models and lists are left out.
 */
#include "wire/attendance_list_response_model.h"

#include "wire/json_fields.h"

namespace rollmere {

using namespace json_fields;

// Each key is read on its own, so any of them may be missing. A key string must be the same here
// and in toJson, or a value would not survive a round trip.
AttendanceListPaginatedUserDataModel AttendanceListPaginatedUserDataModel::fromJson(const Json &json)
{
    requireObject(json, "");
    AttendanceListPaginatedUserDataModel m;
    read(json, "id", m.id);
    read(json, "name", m.name);
    read(json, "username", m.username);
    read(json, "email", m.email);
    read(json, "phone", m.phone);
    read(json, "gender", m.gender);
    read(json, "blood_group", m.bloodGroup);
    read(json, "date_of_birth", m.dateOfBirth);
    // The field name and the key differ in spelling; changing the key here would not fail but make
    // the value read as absent.
    read(json, "merrital_status", m.maritalStatus);
    read(json, "nid", m.nid);
    read(json, "nationality", m.nationality);
    read(json, "religion", m.religion);
    read(json, "passport", m.passport);
    read(json, "address", m.address);
    read(json, "photo", m.photo);
    read(json, "email_verified_at", m.emailVerifiedAt);
    read(json, "status", m.status);
    read(json, "role", m.role);
    read(json, "user_type", m.userType);
    read(json, "card_no", m.cardNo);
    read(json, "shift", m.shift);
    read(json, "created_at", m.createdAt);
    read(json, "updated_at", m.updatedAt);
    read(json, "created_by", m.createdBy);
    read(json, "updated_by", m.updatedBy);
    return m;
}

Json AttendanceListPaginatedUserDataModel::toJson() const
{
    // ordered_json keeps insertion order, so the order of this list is the key order of the
    // output. A default-constructed model gives all 25 keys with null.
    return {{"id", write(id)},
            {"name", write(name)},
            {"username", write(username)},
            {"email", write(email)},
            {"phone", write(phone)},
            {"gender", write(gender)},
            {"blood_group", write(bloodGroup)},
            {"date_of_birth", write(dateOfBirth)},
            {"merrital_status", write(maritalStatus)},
            {"nid", write(nid)},
            {"nationality", write(nationality)},
            {"religion", write(religion)},
            {"passport", write(passport)},
            {"address", write(address)},
            {"photo", write(photo)},
            {"email_verified_at", write(emailVerifiedAt)},
            {"status", write(status)},
            {"role", write(role)},
            {"user_type", write(userType)},
            {"card_no", write(cardNo)},
            {"shift", write(shift)},
            {"created_at", write(createdAt)},
            {"updated_at", write(updatedAt)},
            {"created_by", write(createdBy)},
            {"updated_by", write(updatedBy)}};
}

AttendanceListPaginatedDataModel AttendanceListPaginatedDataModel::fromJson(const Json &json)
{
    requireObject(json, "");
    AttendanceListPaginatedDataModel m;
    read(json, "id", m.id);
    read(json, "user_id", m.userId);
    read(json, "date", m.date);
    read(json, "card_no", m.cardNo);
    read(json, "check_in", m.checkIn);
    read(json, "check_out", m.checkOut);
    read(json, "department_id", m.departmentId);
    read(json, "semester_id", m.semesterId);
    read(json, "session_id", m.sessionId);
    read(json, "status", m.status);
    read(json, "shift", m.shift);
    read(json, "user_type", m.userType);
    read(json, "created_at", m.createdAt);
    read(json, "updated_at", m.updatedAt);
    // An empty object gives a present user with no fields set, whereas null or a missing key gives
    // no user at all.
    read(json, "user", m.user);
    return m;
}

Json AttendanceListPaginatedDataModel::toJson() const
{
    Json json = {{"id", write(id)},
                 {"user_id", write(userId)},
                 {"date", write(date)},
                 {"card_no", write(cardNo)},
                 {"check_in", write(checkIn)},
                 {"check_out", write(checkOut)},
                 {"department_id", write(departmentId)},
                 {"semester_id", write(semesterId)},
                 {"session_id", write(sessionId)},
                 {"status", write(status)},
                 {"shift", write(shift)},
                 {"user_type", write(userType)},
                 {"created_at", write(createdAt)},
                 {"updated_at", write(updatedAt)}};
    // A null user in the input is therefore dropped on output, yet reading that output back yields
    // an equal model.
    writeIfPresent(json, "user", user);
    return json;
}

Links Links::fromJson(const Json &json)
{
    requireObject(json, "");
    Links m;
    read(json, "url", m.url);
    read(json, "label", m.label);
    read(json, "active", m.active);
    return m;
}

Json Links::toJson() const
{
    return {{"url", write(url)}, {"label", write(label)}, {"active", write(active)}};
}

AttendanceListResponseDataModel AttendanceListResponseDataModel::fromJson(const Json &json)
{
    requireObject(json, "");
    AttendanceListResponseDataModel m;
    read(json, "current_page", m.currentPage);
    // If the user of row 2 has a string as its id, the error path starts as "id", grows to
    // "user.id", leaves this call as "data[2].user.id" and becomes "data.data[2].user.id" once the
    // envelope adds its own key.
    read(json, "data", m.data);
    read(json, "first_page_url", m.firstPageUrl);
    read(json, "from", m.from);
    read(json, "last_page", m.lastPage);
    read(json, "last_page_url", m.lastPageUrl);
    read(json, "links", m.links);
    read(json, "next_page_url", m.nextPageUrl);
    read(json, "path", m.path);
    read(json, "per_page", m.perPage);
    read(json, "prev_page_url", m.prevPageUrl);
    read(json, "to", m.to);
    read(json, "total", m.total);
    return m;
}

Json AttendanceListResponseDataModel::toJson() const
{
    // Built in steps because "data" and "links" may be left out, and each must land at its place
    // in the key order when present.
    Json json = {{"current_page", write(currentPage)}};
    writeIfPresent(json, "data", data);
    json["first_page_url"] = write(firstPageUrl);
    json["from"] = write(from);
    json["last_page"] = write(lastPage);
    json["last_page_url"] = write(lastPageUrl);
    writeIfPresent(json, "links", links);
    json["next_page_url"] = write(nextPageUrl);
    json["path"] = write(path);
    json["per_page"] = write(perPage);
    json["prev_page_url"] = write(prevPageUrl);
    json["to"] = write(to);
    json["total"] = write(total);
    return json;
}

AttendanceListResponseModel AttendanceListResponseModel::fromJson(const Json &json)
{
    requireObject(json, "");
    AttendanceListResponseModel m;
    read(json, "message", m.message);
    // This "data" is a single page object that holds its own "data" array; an array directly here
    // throws.
    read(json, "data", m.data);
    return m;
}

Json AttendanceListResponseModel::toJson() const
{
    Json json = {{"message", write(message)}};
    writeIfPresent(json, "data", data);
    return json;
}

} // namespace rollmere
