// Files, directory listings and named shared-memory sections.
//
// Paths are wide text (UTF-16) and reach Linux as UTF-8. A file or section
// handle is a descriptor of the process (-1 = none); both kinds are closed
// by QXFileClose or QXSharedMemClose alike. Every open stores -1 in the
// caller's handle before anything can fail.
#ifndef QXCORE_QXFILE_H
#define QXCORE_QXFILE_H

#include <qxcore/qxtypes.h>

typedef QXHandle QXFileHandle;
typedef QXHandle QXSharedMemHandle;
// The address of a listing record of the core library; -1 = none.
typedef QXHandle QXDirHandle;

// Open flags, shared by QXFileOpen, QXFileCopy and QXSharedMemOpen.
#define QX_OPEN_READ 0x80000000u
#define QX_OPEN_WRITE 0x40000000u
#define QX_OPEN_APPEND 0x8u          // position at the end after opening
#define QX_OPEN_TEMPORARY 0x40u      // the file is gone when its handles are closed
#define QX_OPEN_CREATE 0x100u        // create when missing
#define QX_OPEN_TRUNCATE 0x200u      // cut an existing file to 0
#define QX_OPEN_EXCLUSIVE 0x400u     // with QX_OPEN_CREATE: fail when it exists
#define QX_OPEN_WRITE_THROUGH 0x1000u
#define QX_OPEN_DISPOSITION_MASK 0x700u
#define QX_OPEN_NO_FOLLOW 0x10000u    // a symbolic link as the last part is refused
#define QX_OPEN_OWNER_ONLY 0x20000u   // a file it creates is readable by its owner only (0600)
#define QX_OPEN_APPEND_EACH 0x40000u  // every write goes to the end, also past other writers

// Permission mode: only these write bits matter (and only when the caller
// asks for QX_OPEN_CREATE): none of them makes a read-only file.
#define QX_MODE_WRITE_BITS 0x92u
#define QX_MODE_READ_BITS 0x124u
#define QX_MODE_DIRECTORY 0x4000u

// QXFileSeek methods.
#define QX_SEEK_SET 0
#define QX_SEEK_CUR 1
#define QX_SEEK_END 2

// QXFileLock flags.
#define QX_LOCK_SHARED 0x1u  // shared instead of exclusive
#define QX_LOCK_WAIT 0x2u    // wait instead of failing at once

#define QX_MAX_PATH 260

typedef struct STRUCT_QX_DIR_ENTRY {
  QXWCHAR name[QX_MAX_PATH];  // not terminated when 260 units long
  QXWCHAR shortName[14];      // empty: Linux has no alternative names
  uint32_t mode;              // 0x124 or 0x4124, plus 0x92 unless read-only
  uint32_t sizeHigh;
  uint32_t sizeLow;
  int64_t creationTime;       // POSIX seconds; 0 when unknown
  int64_t lastAccessTime;
  int64_t lastWriteTime;
} STRUCT_QX_DIR_ENTRY;

// ---------------------------------------------------------------------------
// Files. Results are 0, QX_S_CREATED (2) where stated, or the mapped error.

// The disposition comes from the bits 0x700: none opens an existing file;
// CREATE opens or creates (2 when created); TRUNCATE cuts an existing one;
// CREATE+TRUNCATE always creates (2 when it did not exist); CREATE+EXCLUSIVE
// creates a new one (E_FAIL when it exists); EXCLUSIVE without CREATE is
// E_FAIL. TEMPORARY with a null or empty path makes a new file "tmp..." in
// the temporary directory. With APPEND a failure to move to the end is
// returned with the handle already stored.
QXCORE_API QXRESULT QXFileOpen(const QXWCHAR* path, uint32_t flags, uint32_t mode,
                               QXFileHandle* handle);
QXCORE_API QXRESULT QXFileClose(QXFileHandle handle);
QXCORE_API QXRESULT QXFileDelete(const QXWCHAR* path);
// 0 when bytes were read, QX_E_END_OF_FILE when the read gave none.
QXCORE_API QXRESULT QXFileRead(QXFileHandle handle, void* buffer, uint32_t count,
                               uint32_t* countRead);
QXCORE_API QXRESULT QXFileWrite(QXFileHandle handle, const void* buffer, uint32_t count,
                                uint32_t* countWritten);
// A new position that does not fit in 32 bits fails (E_FAIL) and leaves
// the position where it was; a failure stores 0xFFFFFFFF.
QXCORE_API QXRESULT QXFileSeek(QXFileHandle handle, int32_t distance, uint32_t method,
                               uint32_t* newPosition);
QXCORE_API QXRESULT QXFileFlush(QXFileHandle handle);
QXCORE_API QXRESULT QXFileGetSize(QXFileHandle handle, uint64_t* size);
// Byte-range locks; they conflict between handles, also within a process.
// A range locked by another handle gives E_FAIL (or waits with
// QX_LOCK_WAIT).
QXCORE_API QXRESULT QXFileLock(QXFileHandle handle, uint32_t offset, uint32_t length,
                               uint32_t flags);
QXCORE_API QXRESULT QXFileUnlock(QXFileHandle handle, uint32_t offset, uint32_t length);
// Tries once to lock the whole file, however far it grows: exclusive, or
// shared with QX_LOCK_SHARED (no other flag). 0 when locked, QX_S_FALSE
// when another handle holds a lock in the way, else the mapped error. The
// lock goes with the handle's last descriptor.
QXCORE_API QXRESULT QXFileTryLockWhole(QXFileHandle handle, uint32_t flags);
// Copies source into the target opened with flags + QX_OPEN_WRITE and mode.
// Returns the target's open result (2 when it was created). With a handle
// out the target stays open after the copied bytes.
QXCORE_API QXRESULT QXFileCopy(const QXWCHAR* source, const QXWCHAR* target, uint32_t flags,
                               uint32_t mode, QXFileHandle* targetHandle);

// The temporary folder ($TMPDIR, else /tmp) in UTF-8, without a trailing
// "/", written with its terminating 0; *length (optional) receives its
// length without the 0, also on failure. QX_E_BUFFER_TOO_SMALL, writing
// nothing, when `size` cannot hold it with the 0.
QXCORE_API QXRESULT QXFileGetTempDirA(char* buffer, uint32_t size, uint32_t* length);

// What QXFileReplace leaves: enough to tell a later change by another
// writer, also one within the same second or by rename.
typedef struct STRUCT_QX_FILE_STAMP {
  uint64_t device;
  uint64_t inode;
  uint64_t size;
  int64_t modifiedSeconds;
  int64_t modifiedNanoseconds;
} STRUCT_QX_FILE_STAMP;

// Replaces the file at path (UTF-8 bytes, as Linux names files) whole with
// size bytes of data: a temporary file beside it is written, flushed to
// disk and renamed over the file, then the folder is flushed so that the
// rename survives a crash. A reader sees the old content or the new, never
// a part. An existing file keeps its permission bits; a new one gets
// newMode less the umask. On failure the file is as it was and no
// temporary is left. stamp (may be null) receives the new file's status.
// 0 or the mapped error.
QXCORE_API QXRESULT QXFileReplace(const char* path, const void* data, uint64_t size, uint32_t newMode,
                                  STRUCT_QX_FILE_STAMP* stamp);

// The stamp and the permission bits (07777) of the file at path (UTF-8;
// a symbolic link is followed), or of an open file. Either out pointer may
// be null; both are zeroed on failure. 0 or the mapped error.
QXCORE_API QXRESULT QXFileGetStampA(const char* path, STRUCT_QX_FILE_STAMP* stamp, uint32_t* mode);
QXCORE_API QXRESULT QXFileGetHandleStamp(QXFileHandle handle, STRUCT_QX_FILE_STAMP* stamp, uint32_t* mode);

// Opens the file at path (UTF-8) for reading and writing, never through a
// symbolic link. A missing file is created with exactly the permission
// bits of mode (07777), whatever the umask: QX_S_CREATED. An existing file
// of this user that grants more than mode is narrowed to mode; another
// user's is left as it is. For files that only their owners (and those
// they choose) may open, such as lock files.
QXCORE_API QXRESULT QXFileOpenWithModeA(const char* path, uint32_t mode, QXFileHandle* handle);

// ---------------------------------------------------------------------------
// Directories.
QXCORE_API QXRESULT QXDirCreate(const QXWCHAR* path);
QXCORE_API QXRESULT QXDirRemove(const QXWCHAR* path);
// Trailing "/" and "\" are removed; the listing includes "." and "..".
QXCORE_API QXRESULT QXDirOpen(const QXWCHAR* path, QXDirHandle* handle);
// 0 with the entry filled; E_FAIL after the last entry.
QXCORE_API QXRESULT QXDirRead(QXDirHandle handle, STRUCT_QX_DIR_ENTRY* entry);
QXCORE_API QXRESULT QXDirClose(QXDirHandle handle);

// ---------------------------------------------------------------------------
// Named shared-memory sections, one machine namespace ("Global\" and
// "Local\" name the same section). A section lives while any process holds
// a handle or a view of it.

// With QX_OPEN_CREATE or QX_OPEN_EXCLUSIVE: creates a section of `size`
// bytes (QX_S_CREATED) or opens the live one (0, its own size kept); both
// flags together fail with E_FAIL when it exists. Without them: opens a
// live section (0), for writing when QX_OPEN_WRITE is set, else for
// reading; 0x80070002 when there is none. `reserved` is not used.
QXCORE_API QXRESULT QXSharedMemOpen(const char* name, uint32_t flags, uint32_t reserved,
                                    uint32_t size, QXSharedMemHandle* handle);
// Maps the whole section: QX_OPEN_READ for reading, QX_OPEN_WRITE (with or
// without QX_OPEN_READ) for writing. Every view must be detached.
QXCORE_API QXRESULT QXSharedMemAttach(QXSharedMemHandle handle, uint32_t access, void** address);
QXCORE_API QXRESULT QXSharedMemDetach(void* address);
QXCORE_API QXRESULT QXSharedMemClose(QXSharedMemHandle handle);
// 0 while the handle that created the section is open (in whatever process
// made it), QX_S_FALSE once it is closed or its process has ended, even
// when other handles keep the section alive.
QXCORE_API QXRESULT QXSharedMemCreatorAlive(QXSharedMemHandle handle);

// ---------------------------------------------------------------------------
// The access list that named objects were protected with. Here the mode
// bits of the objects do that job (owner only), so the list is an opaque
// block that only has to be freed; the descriptor buffer is not touched.
QXCORE_API QXRESULT QXWinBuildRestrictedSD(void* securityDescriptor, uint32_t accessMask,
                                           void** accessList);
QXCORE_API void QXWinFreeRestrictedSD(void* accessList);

// ---------------------------------------------------------------------------
// The process's current directory. size counts characters; a directory
// that does not fit with its terminator gives QX_E_BUFFER_TOO_SMALL and
// writes nothing.
QXCORE_API QXRESULT QXDirGetCurrent(QXWCHAR* buffer, uint32_t size);
QXCORE_API QXRESULT QXDirSetCurrent(const QXWCHAR* path);

#endif  // QXCORE_QXFILE_H
