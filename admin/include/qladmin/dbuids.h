// Named component and option numbers of administration requests, from
// dbuids.def.
#ifndef QLADMIN_DBUIDS_H
#define QLADMIN_DBUIDS_H

#include <stdint.h>

#ifdef __cplusplus
#define QLADMIN_ID_ENUM(name) enum name : uint16_t
#else
#define QLADMIN_ID_ENUM(name) enum name
#endif

QLADMIN_ID_ENUM(DbuComponentId) {
#define DBU_COMPONENT(name, id) name = id,
#define DBU_OPTION(name, id, direction)
#include "dbuids.def"
#undef DBU_COMPONENT
#undef DBU_OPTION
};

QLADMIN_ID_ENUM(DbuOptionId) {
#define DBU_COMPONENT(name, id)
#define DBU_OPTION(name, id, direction) name = id,
#include "dbuids.def"
#undef DBU_COMPONENT
#undef DBU_OPTION
};

#undef QLADMIN_ID_ENUM

#ifdef __cplusplus
// Whether the table holds the option.
constexpr bool DbuOptionKnown(uint16_t option) {
#define DBU_COMPONENT(name, id)
#define DBU_OPTION(name, id, direction) \
  if (option == (id)) return true;
#include "dbuids.def"
#undef DBU_COMPONENT
#undef DBU_OPTION
  return false;
}

// Whether a request carries the option as a get (false: as a set, or an
// option the table does not hold).
constexpr bool DbuOptionIsGet(uint16_t option) {
#define DBU_DIRECTION_GET true
#define DBU_DIRECTION_SET false
#define DBU_COMPONENT(name, id)
#define DBU_OPTION(name, id, direction) \
  if (option == (id)) return DBU_DIRECTION_##direction;
#include "dbuids.def"
#undef DBU_COMPONENT
#undef DBU_OPTION
#undef DBU_DIRECTION_GET
#undef DBU_DIRECTION_SET
  return false;
}
#endif

#endif  // QLADMIN_DBUIDS_H
