// A reader that forwards every operation to the reader it wraps.
#ifndef QX_IO_FILTERREADER_H
#define QX_IO_FILTERREADER_H

#include <qx/io/Reader.h>

namespace qx::io {

class QXCLASSES_API FilterReader : public Reader {
 public:
  // The wrapped reader must not be null; one reference is held.
  explicit FilterReader(Reader* in);
  FilterReader(const FilterReader& other);
  FilterReader& operator=(const FilterReader& other);
  ~FilterReader() override;

  int32_t read(char16_t* buffer, int32_t length) override;
  int32_t read() override;
  int32_t skip(int32_t count) override;
  int32_t available() override;
  void close() override;
  bool markSupported() override;
  void mark(int32_t readLimit) override;
  void reset() override;

 protected:
  Reader* m_in;
};

}  // namespace qx::io

#endif  // QX_IO_FILTERREADER_H
