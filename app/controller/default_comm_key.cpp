#include "app/controller/default_comm_key.h"

namespace rollmere {

QString storedDefaultCommKey(const Preferences &preferences)
{
    return preferences.valueWrittenWhenMissing(defaultCommKeyPreference, factoryDefaultCommKey).toString();
}

} // namespace rollmere
