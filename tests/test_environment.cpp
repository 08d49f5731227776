#include <cstdlib>

namespace {

// Points the tests at this build's programs unless the caller chose others.
const bool environmentReady = [] {
    setenv("VANTREL_SIM", DEFAULT_VANTREL_SIM, 0);
    setenv("ROLLMERE_SERVER", DEFAULT_ROLLMERE_SERVER, 0);
    return true;
}();

} // namespace
