// The codec manager: encoding names to converter classes, codec plug-ins
// by ProgID and their adapters; the built-in codec table; start-up and
// shut-down of the converters.
#ifndef QX_TEXT_CHARSET_CODECMANAGER_H
#define QX_TEXT_CHARSET_CODECMANAGER_H

#include <atomic>

#include <qx/lang/Class.h>
#include <qx/text/charset/IQXCharCodec.h>
#include <qx/text/charset/IQXCharCodecRuns.h>
#include <qx/text/charset/MultiByteConverters.h>

namespace qx::text::charset {

// The encoder class and the decoder class of one encoding name.
class QXCLASSES_API CodecClasses : public ComObject {
 public:
  CodecClasses(const Class* encoder, const Class* decoder) noexcept;
  ~CodecClasses() override;

  const Class* getEncoderClass() const noexcept { return m_encoder.get(); }
  const Class* getDecoderClass() const noexcept { return m_decoder.get(); }

 private:
  // Held so that the classes outlive a registry torn down before us.
  Reference<Class> m_encoder;
  Reference<Class> m_decoder;
};

class QXCLASSES_API CodecManager {
 public:
  // The singleton, created empty on first use.
  static CodecManager* getInstance();
  // Destroys the singleton; nothing when there is none.
  static void freeInstance();

  // Keyed by the name in ASCII upper case; the first registration of a name
  // wins. qx::ClassNotFoundException when a class name is not registered.
  void registerCodec(const char16_t* name, const char16_t* encoderClassName,
                     const char16_t* decoderClassName);

  // A new converter (count 0) or null: the registered classes, else a codec
  // plug-in by ProgID, else the canonical name of an alias or code page.
  // qx::ResultException when a plug-in fails while its adapter is built.
  Object* getEncoder(const char16_t* name);
  Object* getDecoder(const char16_t* name);

  static std::atomic<CodecManager*> m_instance;

 private:
  CodecManager();
  ~CodecManager();
  CodecManager(const CodecManager&) = delete;
  CodecManager& operator=(const CodecManager&) = delete;

  Object* lookup(const char16_t* name, bool encoder, int depth);

  struct Map;
  Map* m_map;
};

// Adapters over a codec plug-in; they hold a reference to the codec for
// their life. qx::ResultException from the constructor when the codec
// fails GetName, GetMaxBytesPerChar or GetMaxCharsPerByte.
// A codec that also answers IQXCharCodecRuns converts its plain runs in
// one call each; every item a run stops at goes through IQXCharCodec.
class QXCLASSES_API BTCCom : public BTCMultiByte {
 public:
  explicit BTCCom(IQXCharCodec* codec);
  ~BTCCom() override;

  int32_t convert(const signed char* in, int32_t* inPos, int32_t inEnd, char16_t* out, int32_t* outPos,
                  int32_t outEnd) override;

 protected:
  uint32_t convertBytes(const signed char* bytes, int32_t& length) override;

 private:
  IQXCharCodec* m_codec;
  IQXCharCodecRuns* m_runs;  // null when the codec has no run face
};

class QXCLASSES_API CTBCom : public CTBMultiByte {
 public:
  explicit CTBCom(IQXCharCodec* codec);
  ~CTBCom() override;

  int32_t convert(const char16_t* in, int32_t* inPos, int32_t inEnd, signed char* out, int32_t* outPos,
                  int32_t outEnd) override;

 protected:
  int32_t convertChar(uint32_t codePoint, signed char* out, int32_t capacity) override;

 private:
  IQXCharCodec* m_codec;
  IQXCharCodecRuns* m_runs;  // null when the codec has no run face
  // One growable buffer for every character: no allocation per item.
  util::AbstractByteBuffer* m_bytes;
};

// A row of the built-in codec table; the table ends with a row whose name
// is null.
struct CodecTableRow {
  const char16_t* name;
  uint32_t codePage;          // 0 = none
  const char16_t* aliasOf;    // the canonical row's name; null on a canonical row
  const char16_t* encoderClass;
  const char16_t* decoderClass;
};

QXCLASSES_API const CodecTableRow* builtinCodecTable() noexcept;

// The converter classes and exceptions in the class registry.
QXCLASSES_API void registerCharsetClasses();
// The encoding-information table and its lookup map; free is safe when
// nothing was built.
QXCLASSES_API void buildEncodingTable();
QXCLASSES_API void freeEncodingTable();

// Start-up of the converters: the classes, the manager with every row of
// the built-in table, the encoding information. Repeated calls change
// nothing. The factories and the encoding-information exports call it
// when it has not been done.
QXCLASSES_API void initializeCharsets();
// Shut-down: the encoding information, then the manager.
QXCLASSES_API void uninitializeCharsets();

}  // namespace qx::text::charset

#endif  // QX_TEXT_CHARSET_CODECMANAGER_H
