/*
 * Turns objects that qpdf read back into PDF text, re-encrypting each string for the object that
 * owns it. WriteObject sets up a Writer that walks the object recursively. Below the top level,
 * indirect objects become "N G R" references. Dictionaries and arrays are written item by item.
 * Each string passes through the caller's rewriter and then the StringCipher. The cipher has to be
 * built by StringCipher::ForFile from the opened QPDF, because it holds the file key and the V and
 * R values that each per-object key derivation needs.
 */
#include "replacer/pdf/objects.h"

#include <fmt/format.h>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QUtil.hh>

namespace replacer {
namespace {

// AES works on 16-byte blocks; the initialisation vector and each padding run are sized by this.
constexpr size_t kAesBlock = 16;

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

class Writer {
 public:
  Writer(QPDFObjGen owner, const StringCipher& cipher, const StringRewriter& rewrite)
      : owner_(owner), cipher_(cipher), rewrite_(rewrite) {}

  // `top` keeps the object being written from turning into a reference to itself; `uri` reaches a
  // string only through a /URI dictionary key, and array items always get false.
  void Object(QPDFObjectHandle object, bool top, bool uri, std::optional<size_t> stream_length) {
    if (!top && object.isIndirect()) {
      out_ += object.getObjGen().unparse(' ') + " R";
    } else if (object.isStream()) {
      Dictionary(object.getDict(), stream_length);
    } else if (object.isString()) {
      String(object.getStringValue(), uri);
    } else if (object.isArray()) {
      out_ += '[';
      bool first = true;
      for (QPDFObjectHandle& item : object.aitems()) {
        if (!first) out_ += ' ';
        first = false;
        Object(item, false, false, std::nullopt);
      }
      out_ += ']';
    } else if (object.isDictionary()) {
      Dictionary(object, std::nullopt);
    } else {
      out_ += object.unparse();  // null, boolean, number, name
    }
  }

  std::string Take() { return std::move(out_); }

 private:
  void Dictionary(QPDFObjectHandle dictionary, std::optional<size_t> stream_length) {
    out_ += "<<";
    for (auto& [key, value] : dictionary.ditems()) {
      // The old /Length is skipped and the new one is appended after the other keys, so the
      // dictionary holds exactly one /Length.
      if (stream_length && key == "/Length") continue;
      out_ += ' ';
      out_ += QPDFObjectHandle::newName(key).unparse();
      out_ += ' ';
      Object(value, false, key == "/URI", std::nullopt);
    }
    if (stream_length) out_ += " /Length " + std::to_string(*stream_length);
    out_ += " >>";
  }

  void String(std::string_view value, bool uri) {
    const WrittenString written = rewrite_(value, uri);
    // Ciphertext is binary, so an encrypted string is always written in hex and the rewriter's
    // literal flag has no effect.
    if (cipher_.encrypts()) {
      out_ += '<' + QUtil::hex_encode(cipher_.Encrypt(written.bytes, owner_)) + '>';
    } else if (written.literal) {
      Literal(written.bytes);
    } else {
      out_ += QPDFObjectHandle::newString(written.bytes).unparse();
    }
  }

  // Printable ASCII as itself (the delimiters escaped), every other byte as
  // a three-digit octal escape.
  void Literal(std::string_view bytes) {
    out_ += '(';
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      if (c == '(' || c == ')' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (byte >= 0x20 && byte < 0x7F) {
        out_ += c;
      } else {
        // For example, a newline byte (0x0A) becomes the four characters "\012".
        out_ += fmt::format("\\{:03o}", byte);
      }
    }
    out_ += ')';
  }

  QPDFObjGen owner_;
  const StringCipher& cipher_;
  const StringRewriter& rewrite_;
  std::string out_;
};

}  // namespace

base::Result<StringCipher> StringCipher::ForFile(QPDF& qpdf) {
  StringCipher cipher;
  int p = 0;
  QPDF::encryption_method_e stream_method = QPDF::e_none, file_method = QPDF::e_none;
  // isEncrypted fills in R, V and the string method; for an unencrypted file the default cipher is
  // returned, whose Encrypt returns the bytes unchanged.
  if (!qpdf.isEncrypted(cipher.r_, p, cipher.v_, stream_method, cipher.method_, file_method))
    return StringCipher();
  // qpdf names the methods of crypt filters, which only files of version 4
  // and later have; earlier ones encrypt everything with RC4.
  if (cipher.v_ < 4) cipher.method_ = QPDF::e_rc4;
  if (cipher.method_ == QPDF::e_unknown)
    return base::Fail("the file's strings use an unknown encryption method");
  cipher.key_ = qpdf.getEncryptionKey();
  return cipher;
}

std::string StringCipher::Encrypt(std::string_view plain, QPDFObjGen owner) const {
  if (method_ == QPDF::e_none) return std::string(plain);
  const bool aes = method_ == QPDF::e_aes || method_ == QPDF::e_aesv3;
  // Each object gets its own key, derived from the file key, its object number and its generation,
  // so the same text encrypts differently in different objects.
  const std::string key = QPDF::compute_data_key(key_, owner.getObj(), owner.getGen(), aes, v_, r_);
  std::shared_ptr<QPDFCryptoImpl> crypto = QPDFCryptoProvider::getImpl();
  if (!aes) {
    std::string out(plain.size(), '\0');
    crypto->RC4_init(Bytes(key), static_cast<int>(key.size()));
    crypto->RC4_process(Bytes(plain), plain.size(), Bytes(out));
    crypto->RC4_finalize();
    return out;
  }
  // CBC with a random initialisation vector written in front, and padding
  // of 1 to 16 bytes, each holding the padding's length.
  std::string padded(plain);
  // A 5-byte value gets 11 bytes of value 11; a 16-byte value gets a whole extra block of 16s, so
  // the padded text is never empty and is always a multiple of 16.
  padded.append(kAesBlock - plain.size() % kAesBlock,
                static_cast<char>(kAesBlock - plain.size() % kAesBlock));
  std::string out(kAesBlock + padded.size(), '\0');
  // The first 16 output bytes are a random initialisation vector; `chain` copies them so that CBC
  // starts from the same vector a reader will find in front of the ciphertext.
  crypto->provideRandomData(Bytes(out), kAesBlock);
  unsigned char chain[kAesBlock];
  std::copy_n(Bytes(out), kAesBlock, chain);
  crypto->rijndael_init(true, Bytes(key), key.size(), true, chain);
  for (size_t at = 0; at < padded.size(); at += kAesBlock) {
    crypto->rijndael_process(Bytes(padded) + at, Bytes(out) + kAesBlock + at);
  }
  crypto->rijndael_finalize();
  return out;
}

std::string WriteObject(QPDFObjectHandle object, QPDFObjGen owner, const StringCipher& cipher,
                        const StringRewriter& rewrite, bool uri,
                        std::optional<size_t> stream_length) {
  // The Writer keeps references to `cipher` and `rewrite` and lives only for this call; Take moves
  // the finished text out.
  Writer writer(owner, cipher, rewrite);
  writer.Object(object, true, uri, stream_length);
  return writer.Take();
}

}  // namespace replacer
