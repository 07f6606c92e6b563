// The administration API, the router and the communications layer export
// the settings interface under the same names: their headers declare it
// alike, so that one source (as the setup library's) includes all three.
#include <qladmin/qladmin.h>
#include <qlnet/qlnet.h>
#include <qlrouter/qlrouter.h>

#include <cstdint>
#include <type_traits>

namespace {

// The types the administration API binds a component library's entries by.
using GetInfo = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*, uint32_t, void*);
using SetInfo = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, const void*);
using GetVersion = uint16_t (*)(int32_t, uint16_t, uint16_t, uint32_t, void*);
using Stop = uint16_t (*)();

static_assert(std::is_same_v<decltype(&DBUGetInfo), GetInfo>);
static_assert(std::is_same_v<decltype(&DBUSetInfo), SetInfo>);
static_assert(std::is_same_v<decltype(&DBUGetVersion), GetVersion>);
static_assert(std::is_same_v<decltype(&DBUStop), Stop>);

}  // namespace
