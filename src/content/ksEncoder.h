// Base64 (RFC 2045), quoted-printable and UUencode of byte streams and texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"
#include "util/ksUtils.h"

namespace tarvik {

class EksEncoderError : public Exception {
 public:
  using Exception::Exception;
};

// A fixed underlying type: a method number read from outside that names no method is a value the
// encoder refuses, not undefined behaviour.
enum TksEncodeMethod : int { cmNone, cmQuotedPrintable, cmBase64, cmUUEncode, cm8Bit };

class TksEncoder : public TComponent {
 public:
  explicit TksEncoder(TComponent* AOwner = nullptr);

  // Encodes the rest of the source (from its position) into the destination.
  void Encode(TStream& ASource, TStream& ADestination);
  std::string Encode(TStream& ASource);
  std::string Encode(const std::string& ASource);
  // Decodes the rest of the source into the destination. Base64 raises EksEncoderError for a
  // character outside its alphabet other than CR, LF, blank and "=".
  void Decode(TStream& ASource, TStream& ADestination);
  void Decode(const std::string& ASource, TStream& ADestination);
  std::string Decode(const std::string& ASource);

  // The same on a temporary encoder with the given method.
  static void Encode(TStream& ASource, TStream& ADestination, TksEncodeMethod AMethod);
  static std::string Encode(const std::string& ASource, TksEncodeMethod AMethod);
  static void Decode(TStream& ASource, TStream& ADestination, TksEncodeMethod AMethod);
  static std::string Decode(const std::string& ASource, TksEncodeMethod AMethod);
  // Encoded on one line, without line breaks.
  static std::string EncodeToString(TStream& ASource, TksEncodeMethod AMethod);
  static std::string EncodeToString(const std::string& ASource, TksEncodeMethod AMethod);

  TksEncodeMethod EncodeMethod() const { return FEncodeMethod; }
  void SetEncodeMethod(TksEncodeMethod Value) { FEncodeMethod = Value; }
  // The requested line length; each method adjusts it (EffectiveCharsPerLine).
  int CharsPerLine() const { return FCharsPerLine; }
  void SetCharsPerLine(int Value) { FCharsPerLine = Value; }
  int EffectiveCharsPerLine() const;
  bool SuppressCrlf() const { return FSuppressCrlf; }
  void SetSuppressCrlf(bool Value) { FSuppressCrlf = Value; }
  // Bytes read per step while decoding Base64.
  int BatchSize() const { return FBatchSize; }
  void SetBatchSize(int Value) { FBatchSize = Value; }

  TksProgressEvent OnProgress;

 protected:
  virtual void DoProgress(int64_t ABytesProceed, int64_t ATotalBytes);

 private:
  void EncodeBase64(TStream& ASource, TStream& ADestination);
  void DecodeBase64(TStream& ASource, TStream& ADestination);
  void EncodeQuotedPrintable(TStream& ASource, TStream& ADestination);
  void DecodeQuotedPrintable(TStream& ASource, TStream& ADestination);
  void EncodeUU(TStream& ASource, TStream& ADestination);
  void DecodeUU(TStream& ASource, TStream& ADestination);
  void Copy(TStream& ASource, TStream& ADestination);

  TksEncodeMethod FEncodeMethod = cmBase64;
  int FCharsPerLine = 76;
  bool FSuppressCrlf = false;
  int FBatchSize = 8192;
};

}  // namespace tarvik
