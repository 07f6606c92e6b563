// Record-level statuses that the router produces itself. Statuses below
// 3000 mostly come from an engine and pass through unchanged; the router
// and its neighbours (communications layer, administration entries) share
// these numbers, so they live in one public header.
#ifndef QLROUTER_ZLKSTATUS_H
#define QLROUTER_ZLKSTATUS_H

#include <cstdint>

typedef uint16_t ZLK_STATUS;

enum : ZLK_STATUS {
  ZLK_SUCCESS = 0,
  ZERR_INVALID_OP = 1,          // bad operation, bias, or missing data buffer
  CVERR_NO_OPEN_ERR = 3,        // position block not of an open file
  ZERR_INVALID_KEYNUM = 6,      // nested begin with a key number other than 0
  ZERR_INV_POS = 8,             // no position block where one is needed
  ZERR_INVALID_FILENAME = 11,   // empty or unparsable path
  ZERR_FILE_NOT_FOUND = 12,     // no file (locator: no owning engine)
  ZERR_INACTIVE = 20,           // record-level API inactive (detaching, shut down)
  ZERR_KEYBUF_TOO_SHORT = 21,   // key buffer shorter than the key
  ZERR_DATABUF_TOO_SHORT = 22,  // data buffer parameter too short
  ZERR_DIRECTORY = 35,          // current-directory operation failed
  ZERR_NO_SAVEPOINT = 36,       // nested begin at save-point level 255
  ZERR_TRANS_ACTIVE = 37,       // single-level begin inside a transaction
  ZERR_NO_BEGIN = 39,           // end or abort without a begin of its kind
  ZERR_OP_NOT_ALLOWED = 41,     // the engine does not allow the operation
  ZERR_BAD_DESCRIPTOR = 62,     // chunk piece or row of 65536 bytes or more
  ZERR_LOCK = 81,               // lock error (transaction bookkeeping)
  ZERR_SESSION_INVALID = 95,    // local engine not in an active state
  ZERR_DATABUF_SMALL = 97,      // data buffer too small for the reply
  ZERR_PERMISSION = 99,         // no authentication context could be had
  ZERR_LOCATOR = 116,           // the directory belongs to another engine
  ZERR_URI_FORMAT = 175,        // login without a record-level connection string
  ZERR_INVALID_POINTER = 2007,  // no position block for a position-block operation
  ZADM_NULL_ARG = 2097,         // administration: null record or size
  ZADM_RECORD_SMALL = 2098,     // administration: result record under 4 bytes
  ZADM_UNKNOWN_OP = 2099,       // administration: unknown operation

  CVERR_MEM_ERR = 3000,           // no memory, client record, session slot or buffer
  CVERR_NO_LOCAL = 3001,          // "Local" is off
  CVERR_NO_RESOURCES = 3002,      // a setting's value name has no text
  CVERR_NET_COMPONENT = 3003,     // a function is missing from the communications library
  CVERR_ENGINE_NO_RESPONSE = 3004,
  CVERR_OS_ERROR = 3005,
  CVERR_INVALID_SESS = 3006,      // the position block names no live router session
  CVERR_INVALID_CONFIG = 3008,    // neither "Local", "Requester" nor "Use XDS"
  CVERR_NW_INTERFACE = 3009,      // a NetWare interface library is not loaded
  CVERR_NW_API = 3010,            // the NetWare API libraries are not loaded
  CVERR_LOCAL_INACCESSIBLE = 3012,
  CVERR_NO_REMOTE = 3013,         // communications library not loaded
  CVERR_NO_ENGINE = 3014,
  CVERR_INIT_ERR = 3015,
  CVERR_INTERNAL = 3016,
  CVERR_LOCAL_BUF_SMALL = 3017,
  CVERR_CLOSING = 3018,           // router closing or shut down
  CVERR_SEMAPHORE = 3019,
  CVERR_LOCAL_LOAD = 3020,
  CVERR_BAD_REPLY = 3021,
  CVERR_REQUEST_TOO_LARGE = 3022,
  CVERR_TASK_TABLE_FULL = 3023,
  CVERR_NO_REMOTE_PATH = 3030,    // remote access not allowed for the path
  CVADM_NULL_ARG = 3097,
  CVADM_RECORD_SMALL = 3098,
  CVADM_UNKNOWN_OP = 3099,
  CVERR_NO_AUTH_CONTEXT = 3119,

  DBU_WRONG_COMPONENT = 4080,
  DBU_UNKNOWN_OPTION = 4084,
  DBU_BUFFER_SMALL = 4086,        // the required size is written back
  DBU_KEY_OPEN = 4087,

  CVERR_NO_LOGO = 8006,           // logo program not found; never reaches a caller

  ESC_START = 8500,               // engine-service client could not start
  ESC_NO_ADMIN_LIB = 8502,
  ESC_NO_ADMIN_FUNCS = 8503,
  ESC_SEMAPHORE = 8504,
  ESC_REGISTER = 8505,
  ESC_LOAD_ENGINE = 8506,
  ESC_NO_SESSION = 8507,
  ESC_ENABLE = 8508,
  ESC_START_TIMEOUT = 8509,
  ESC_UNLOAD_ENGINE = 8514,
  ESC_END_SESSION = 8517,
  ESC_SECURITY_MEM = 8518,
};

#endif  // QLROUTER_ZLKSTATUS_H
