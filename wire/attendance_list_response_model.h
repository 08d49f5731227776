/*
 * Plain value types for one page of an attendance list, nested as envelope, page, then rows with
 * their user, beside the pagination links. Every field is optional, so a missing or null JSON
 * value shows as an empty optional and callers must check before use. fromJson returns a whole
 * model or throws, and toJson writes it back. The defaulted comparisons cover all fields, nested
 * ones included, and count two empty optionals as equal.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rollmere {

// The user embedded in an attendance row ("merrital_status" is spelled so on the wire).
struct AttendanceListPaginatedUserDataModel
{
    std::optional<std::int64_t> id;
    std::optional<std::string> name;
    std::optional<std::string> username;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    std::optional<std::string> gender;
    std::optional<std::string> bloodGroup;
    // Dates are kept as the strings received; parsing does not check their form.
    std::optional<std::string> dateOfBirth;
    // An integer, so a string such as "1" under this key throws instead of being converted.
    std::optional<std::int64_t> maritalStatus;
    std::optional<std::string> nid;
    std::optional<std::string> nationality;
    std::optional<std::string> religion;
    std::optional<std::string> passport;
    std::optional<std::string> address;
    std::optional<std::string> photo;
    std::optional<std::string> emailVerifiedAt;
    std::optional<std::int64_t> status;
    std::optional<std::string> role;
    std::optional<std::int64_t> userType;
    // Text, so leading zeros survive; a JSON number here is rejected.
    std::optional<std::string> cardNo;
    std::optional<std::int64_t> shift;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;
    std::optional<std::int64_t> createdBy;
    std::optional<std::int64_t> updatedBy;

    static AttendanceListPaginatedUserDataModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const AttendanceListPaginatedUserDataModel &) const = default;
};

// One attendance row stored on the server. Key order: department, semester, session.
struct AttendanceListPaginatedDataModel
{
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> userId;
    std::optional<std::string> date;
    std::optional<std::string> cardNo;
    // Held as text without a format check, so code that computes with times must parse it first.
    std::optional<std::string> checkIn;
    std::optional<std::string> checkOut;
    std::optional<std::int64_t> departmentId;
    std::optional<std::int64_t> semesterId;
    std::optional<std::int64_t> sessionId;
    // 0 Absent, 1 Present, 2 Late, 3 Half.
    std::optional<std::int64_t> status;
    std::optional<std::int64_t> shift;
    std::optional<std::int64_t> userType;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;
    // Empty when the row came without its user. userId is read separately and is not compared with
    // user->id.
    std::optional<AttendanceListPaginatedUserDataModel> user;

    static AttendanceListPaginatedDataModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const AttendanceListPaginatedDataModel &) const = default;
};

// One pagination link of a page.
struct Links
{
    // May be null in the JSON; toJson then writes null and keeps the key.
    std::optional<std::string> url;
    std::optional<std::string> label;
    std::optional<bool> active;

    static Links fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const Links &) const = default;
};

// One page of the server's attendance list.
struct AttendanceListResponseDataModel
{
    std::optional<std::int64_t> currentPage;
    // A missing or null "data" gives an empty optional, while [] gives a present, empty list;
    // toJson writes the key only for the latter.
    std::optional<std::vector<AttendanceListPaginatedDataModel>> data;
    std::optional<std::string> firstPageUrl;
    std::optional<std::int64_t> from;
    std::optional<std::int64_t> lastPage;
    std::optional<std::string> lastPageUrl;
    std::optional<std::vector<Links>> links;
    std::optional<std::string> nextPageUrl;
    std::optional<std::string> path;
    std::optional<std::int64_t> perPage;
    std::optional<std::string> prevPageUrl;
    std::optional<std::int64_t> to;
    std::optional<std::int64_t> total;

    static AttendanceListResponseDataModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const AttendanceListResponseDataModel &) const = default;
};

// Envelope of GET "/api/attendance-list?page=N".
struct AttendanceListResponseModel
{
    std::optional<std::string> message;
    // Reaching the rows takes two steps, data->data, and both optionals have to be checked.
    std::optional<AttendanceListResponseDataModel> data;

    // Throws ModelTypeError on a value of the wrong JSON type anywhere in the document.
    static AttendanceListResponseModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const AttendanceListResponseModel &) const = default;
};

} // namespace rollmere
