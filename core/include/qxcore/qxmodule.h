// Modules, libraries and component creation.
#ifndef QXCORE_QXMODULE_H
#define QXCORE_QXMODULE_H

#include <qxcore/qxtypes.h>
#include <qxcore/qxunknown.h>

// Identifies a module to the core library: by convention the address of the
// module's library entry routine (the core uses that of its own). The core
// only stores and compares it, never calls it.
typedef const void* QXModuleCallback;

// A non-zero flag adds the identity to the set of initialised modules (once,
// however often it is added), zero removes it (an absent one is ignored).
// 0, or E_OUTOFMEMORY when the set cannot grow. Every plug-in calls it from
// its entry routine: 1 when it is loaded, 0 when it is unloaded.
QXCORE_API QXRESULT QXModuleSetInitialized(QXModuleCallback module, QXBOOL16 initialized);

// ---------------------------------------------------------------------------
// Libraries. A library handle is the loader's handle of the shared object;
// -1 is none.
//
// A path with a directory part is loaded as it stands. A bare name
// "NAME.dll" is first looked for as "libNAME.so" in the install folder (the
// folder that holds libqxcore.so), then by the system's search; other bare
// names likewise, unchanged. Libraries are loaded with every symbol bound
// at once and their symbols kept local. A missing file gives 0x80070002.
// Writes -1 into *handle first.
QXCORE_API QXRESULT QXLibOpen(const QXWCHAR* path, QXHandle* handle);
// A library already loaded in the process, by its file name ("NAME.dll"
// is libNAME.so; case ignored), with a reference of its own for
// QXLibClose. Nothing is loaded: one not in the process gives 0x80070002;
// a name with a directory part, E_INVALIDARG.
// Writes -1 into *handle first.
QXCORE_API QXRESULT QXLibFindLoaded(const QXWCHAR* name, QXHandle* handle);
// Writes null into *symbol first; a missing symbol gives E_FAIL.
QXCORE_API QXRESULT QXLibGetSymbol(QXHandle handle, const QXWCHAR* name, void** symbol);
QXCORE_API QXRESULT QXLibClose(QXHandle handle);
// The install folder that bare names are looked for in first (the folder of
// libqxcore.so). size counts characters; a folder that does not fit with
// its terminator gives QX_E_BUFFER_TOO_SMALL and writes nothing; E_FAIL
// when it cannot be found.
QXCORE_API QXRESULT QXLibGetInstallFolder(QXWCHAR* buffer, uint32_t size);

// The same, and component creation below, for a module that has announced
// itself with QXModuleSetInitialized. Any other identity gets
// QX_E_MODULE_NOT_INITIALIZED and nothing is touched (out parameters keep
// what they held).
QXCORE_API QXRESULT QXModuleLibOpen(QXModuleCallback module, const QXWCHAR* path,
                                    QXHandle* handle);
QXCORE_API QXRESULT QXModuleLibClose(QXModuleCallback module, QXHandle handle);
QXCORE_API QXRESULT QXModuleComGetClassObject(QXModuleCallback module, QXREFCLSID clsid,
                                              QXREFIID iid, void** out);
QXCORE_API QXRESULT QXModuleComCreateObject(QXModuleCallback module, QXREFCLSID clsid,
                                            IQXUnknown* outer, QXREFIID iid, void** out);

// ---------------------------------------------------------------------------
// GUIDs. Text form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case,
// 38 characters.

// With or without braces, digits in either case. E_INVALIDARG for a
// malformed text, and *guid is then left as it was.
QXCORE_API QXRESULT QXComGUIDFromString(const QXWCHAR* text, QXGUID* guid);
// size in characters; 39 or more holds the text and its terminator. A
// smaller size cuts the text and writes no terminator. Always 0.
QXCORE_API QXRESULT QXComStringFromGUID(QXREFGUID guid, QXWCHAR* buffer, int32_t size);
// A random (version 4) GUID.
QXCORE_API QXRESULT QXComGenerateGUID(QXGUID* guid);
// count bytes from the system's cryptographically strong random source
// (the one the GUIDs come from), for keys and nonces. E_POINTER for null
// bytes with a non-zero count; E_FAIL when the source fails, and then
// nothing of bytes is to be used.
QXCORE_API QXRESULT QXRandomBytes(void* bytes, size_t count);
// -1, 0 or 1 by the bytes 10..15, 8, 9, 6, 7, 4, 5, 0..3 (as they lie in
// memory), compared as unsigned values.
QXCORE_API int32_t QXComCompareGUID(QXREFGUID a, QXREFGUID b);
QXCORE_API QXBOOL16 QXComIsEqualGUID(QXREFGUID a, QXREFGUID b);

// ---------------------------------------------------------------------------
// Component creation through the registration under the classes root
// (QX_HKEY_CLASSES_64): "<ProgID>\CLSID" names the class, and
// "CLSID\{...}\InprocServer32" the absolute path of its library. "CurVer"
// is not followed. A class without a usable registration (none, or a
// library path that is not absolute) gives REGDB_E_CLASSNOTREG.

// A ProgID longer than 257 characters is refused with E_INVALIDARG.
QXCORE_API QXRESULT QXComClassIDFromProgID(const QXWCHAR* progId, QXCLSID* clsid);
// Class objects are cached per CLSID with their library: later requests do
// not read the registry or load anything. *out is null after a failure.
QXCORE_API QXRESULT QXComGetClassObject(QXREFCLSID clsid, QXREFIID iid, void** out);
// Through the class object's IQXClassFactory::CreateInstance; when no class
// object is at hand *out is not touched.
QXCORE_API QXRESULT QXComCreateObject(QXREFCLSID clsid, IQXUnknown* outer, QXREFIID iid,
                                      void** out);
QXCORE_API QXRESULT QXComCreateObjectByProgID(const QXWCHAR* progId, IQXUnknown* outer,
                                              QXREFIID iid, void** out);
// Empties the cache: releases the class objects and unloads their
// libraries. A library whose DllCanUnloadNow does not answer 0 stays loaded
// (its objects still live); the core keeps its handle and asks it again at
// the next flush.
QXCORE_API QXRESULT QXComFlushFactoryCache(void);

#endif  // QXCORE_QXMODULE_H
