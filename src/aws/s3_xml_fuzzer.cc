// Feeds arbitrary bytes to the S3 response decoders: no input may crash them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aws/s3_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)aws::DecodeListObjectsV2(text);
  (void)aws::DecodeErrorBody(text);
  (void)aws::DecodeTagging(text);
  (void)aws::DecodeUploadId(text);
  (void)aws::DecodeCopyPartETag(text);
  return 0;
}
