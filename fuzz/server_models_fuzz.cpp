// Server models: the input is a byte that picks the model and the JSON text of a server answer.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "wire/attendance_list_response_model.h"
#include "wire/model_type_error.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace {

using Json = nlohmann::ordered_json;

// A model read from JSON writes JSON that reads back to the same model and writes the same JSON,
// also after a trip through text.
template <typename Model> void roundTrip(const Json &json)
{
    Model model;
    try {
        model = Model::fromJson(json);
    } catch (const rollmere::ModelTypeError &) {
        // The documented failure for a value of the wrong type.
        return;
    }
    const Json written = model.toJson();
    FUZZ_CHECK(Model::fromJson(written) == model);
    const Json reread = Json::parse(written.dump());
    FUZZ_CHECK(Model::fromJson(reread) == model);
    FUZZ_CHECK(Model::fromJson(reread).toJson() == written);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Text that is not JSON is the HTTP client's failure, not a model's.
    const Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded())
        return 0;
    switch (data[0] % 9) {
    case 0:
        roundTrip<rollmere::UserResponseModel>(json);
        break;
    case 1:
        roundTrip<rollmere::UserDataModel>(json);
        break;
    case 2:
        roundTrip<rollmere::SettingResponseModel>(json);
        break;
    case 3:
        roundTrip<rollmere::SettingDataModel>(json);
        break;
    case 4:
        roundTrip<rollmere::AttendanceListResponseModel>(json);
        break;
    case 5:
        roundTrip<rollmere::AttendanceListResponseDataModel>(json);
        break;
    case 6:
        roundTrip<rollmere::Links>(json);
        break;
    case 7:
        roundTrip<rollmere::AttendanceListPaginatedDataModel>(json);
        break;
    default:
        roundTrip<rollmere::AttendanceListPaginatedUserDataModel>(json);
        break;
    }
    return 0;
}
