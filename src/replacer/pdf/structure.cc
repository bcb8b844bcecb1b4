#include "replacer/pdf/structure.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <fmt/format.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include "base/log.h"
#include "replacer/pdf/objects.h"
#include "replacer/pdf/offsets.h"
#include "replacer/pdf/passes.h"
#include "replacer/pdf/qpdf.h"
#include "replacer/pdf/utf16.h"

namespace replacer {
namespace {

// Where a plain object's text lies in the file, and its stream data.
struct Extent {
  size_t begin = 0;  // "N G obj"
  size_t end = 0;    // just after "endobj"
  bool stream = false;
  size_t data_begin = 0;
  size_t data_end = 0;
};

[[noreturn]] void Fail(QPDFObjGen object, std::string_view reason) {
  throw std::runtime_error(fmt::format("object {}: {}", object.unparse(' '), reason));
}

class Planner {
 public:
  Planner(std::string_view pdf, std::span<const Edit> raw, const idmap::IdMap& ids,
          QpdfDocument& document)
      : pdf_(pdf), raw_(raw), ids_(ids), input_(document.input), qpdf_(*document.qpdf) {}

  StructurePlan Run() {
    StructurePlan plan;
    plan.signing = SigningOf(plan.permissions);
    const bool classic = HasClassicCrossReference(pdf_) && plan.signing == Signing::kNone;
    base::Result<StringCipher> cipher = StringCipher::ForFile(qpdf_);
    if (!cipher) throw std::runtime_error(cipher.error().message());
    cipher_ = std::move(*cipher);
    for (const auto& [object, entry] : qpdf_.getXRefTable()) {
      if (entry.getType() == 1) {
        plain_.emplace_back(static_cast<size_t>(entry.getOffset()), object);
        offsets_[object] = static_cast<size_t>(entry.getOffset());
      } else if (entry.getType() == 2) {
        compressed_[entry.getObjStreamNumber()].emplace_back(0, object);
      }
    }
    std::sort(plain_.begin(), plain_.end());

    FindStaleLinks(classic);
    if (!classic) FindEditedObjects();
    WriteVersions(plan);
    if (classic) KeepEditsOutsideVersions(plan);
    plan.trailer = Trailer();
    TakeQpdfWarnings(qpdf_, plan.warnings);
    return plan;
  }

 private:
  // A signature field holds its signature dictionary (with /ByteRange) as
  // its value; a certification signature names its DocMDP permissions in
  // its transform parameters (/P, 2 when absent). `permissions` names those
  // of a locked file.
  Signing SigningOf(std::string& permissions) {
    QPDFObjectHandle root = qpdf_.getRoot();
    bool signed_file = false;
    std::set<QPDFObjGen> seen;
    std::vector<std::pair<QPDFObjectHandle, bool>> fields;  // with whether /FT /Sig is inherited
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary() && form.getKey("/Fields").isArray()) {
      for (QPDFObjectHandle& field : form.getKey("/Fields").aitems())
        fields.emplace_back(field, false);
    }
    while (!fields.empty() && !signed_file) {
      auto [field, inherited] = fields.back();
      fields.pop_back();
      if (!field.isDictionary() || (field.isIndirect() && !seen.insert(field.getObjGen()).second))
        continue;
      const bool sig = inherited || field.getKey("/FT").isNameAndEquals("/Sig");
      QPDFObjectHandle value = field.getKey("/V");
      if (sig && value.isDictionary() && value.hasKey("/ByteRange")) signed_file = true;
      if (field.getKey("/Kids").isArray()) {
        for (QPDFObjectHandle& kid : field.getKey("/Kids").aitems()) fields.emplace_back(kid, sig);
      }
    }
    QPDFObjectHandle certification = root.getKey("/Perms");
    certification = certification.isDictionary() ? certification.getKey("/DocMDP")
                                                 : QPDFObjectHandle::newNull();
    if (certification.isDictionary() && certification.hasKey("/ByteRange")) {
      QPDFObjectHandle p = QPDFObjectHandle::newNull();
      QPDFObjectHandle references = certification.getKey("/Reference");
      if (references.isArray()) {
        for (QPDFObjectHandle& reference : references.aitems()) {
          if (!reference.isDictionary() ||
              !reference.getKey("/TransformMethod").isNameAndEquals("/DocMDP")) {
            continue;
          }
          QPDFObjectHandle params = reference.getKey("/TransformParams");
          p = params.isDictionary() ? params.getKey("/P") : QPDFObjectHandle::newNull();
          break;
        }
      }
      if (p.isInteger() && p.getIntValue() == 3) return Signing::kCertifiedForAnnotations;
      permissions = p.isNull() ? "no /P" : "/P " + p.unparse();
      return Signing::kLocked;
    }
    return signed_file ? Signing::kSigned : Signing::kNone;
  }

  // The objects whose link strings a reader would not see rewritten as they
  // should be: in a classic file, as the raw edits left them; in any other,
  // as they are (its bytes are kept).
  void FindStaleLinks(bool classic) {
    for (const LinkString& link : CollectLinkStrings(qpdf_, pdf_)) {
      if (qpdf_.getObject(link.owner).isString()) uri_strings_.insert(link.owner);
      if (DecodeUtf16(link.uri) && WrittenAsLiteral(link)) literal_utf16_.insert(link.uri);
      const StringRewrite want = RewriteString(link.uri, true, ids_, key_);
      std::optional<std::string> seen = link.uri;
      // Raw edits reach the strings of plain objects in a file whose strings
      // are not encrypted.
      if (classic && !cipher_.encrypts() && offsets_.contains(link.owner)) {
        const Extent& extent = ExtentOf(link.owner);
        if (!EditsIn(extent.begin, extent.end).empty())
          seen = StringAfterRawEdits(link.owner, link.offset);
      }
      if (seen != want.value) changes_.insert(link.owner);
    }
  }

  // Whether a link string stands in the file (or in its object stream) as a
  // literal string rather than a hex one.
  bool WrittenAsLiteral(const LinkString& link) {
    const auto at = static_cast<size_t>(link.offset);
    if (offsets_.contains(link.owner)) return at < pdf_.size() && pdf_[at] == '(';
    const auto entry = qpdf_.getXRefTable().find(link.owner);
    if (entry == qpdf_.getXRefTable().end() || entry->second.getType() != 2) return false;
    QPDFObjectHandle stream = qpdf_.getObject(entry->second.getObjStreamNumber(), 0);
    if (!stream.isStream()) return false;
    const std::shared_ptr<Buffer> data = stream.getStreamData();
    return at < data->getSize() && data->getBuffer()[at] == '(';
  }

  // Every object that a raw edit falls in; the edits of an uncompressed
  // object stream go to the objects inside it.
  void FindEditedObjects() {
    for (const Edit& edit : raw_) {
      const auto after = std::upper_bound(plain_.begin(), plain_.end(),
                                          std::make_pair(edit.pos, QPDFObjGen(0x7fffffff, 0xffff)));
      if (after == plain_.begin()) continue;
      const QPDFObjGen object = std::prev(after)->second;
      const Extent& extent = ExtentOf(object);
      if (edit.pos >= extent.end) continue;  // between objects: nothing a reader sees
      if (extent.stream && edit.pos >= extent.data_begin && edit.pos < extent.data_end) {
        QPDFObjectHandle dictionary = qpdf_.getObject(object).getDict();
        if (dictionary.getKey("/Type").isNameAndEquals("/ObjStm")) {
          if (!dictionary.hasKey("/Filter")) {
            if (const std::optional<QPDFObjGen> inner =
                    CompressedAt(object, edit.pos - extent.data_begin)) {
              changes_.insert(*inner);
            }
          }
          continue;
        }
      }
      changes_.insert(object);
    }
  }

  void WriteVersions(StructurePlan& plan) {
    for (const QPDFObjGen& object : changes_) {
      QPDFObjectHandle handle = qpdf_.getObject(object);
      int replaced = 0;
      const StringRewriter rewrite = [&](std::string_view value, bool uri) {
        StringRewrite rewritten = RewriteString(value, uri, ids_, key_);
        replaced += rewritten.count;
        const bool literal = uri && literal_utf16_.contains(std::string(value));
        return WrittenString{std::move(rewritten.value), literal};
      };
      ObjectVersion version{object.getObj(), object.getGen(), ""};
      if (handle.isStream()) {
        // The data as the file holds it (encoded, and encrypted with this
        // object's key as before), with the raw edits inside it applied.
        const Extent& extent = ExtentOf(object);
        std::vector<Edit> inside(EditsIn(extent.data_begin, extent.data_end).begin(),
                                 EditsIn(extent.data_begin, extent.data_end).end());
        for (Edit& edit : inside) edit.pos -= extent.data_begin;
        const std::string data =
            ApplyEdits(pdf_.substr(extent.data_begin, extent.data_end - extent.data_begin), inside);
        replaced += static_cast<int>(inside.size());
        version.body = WriteObject(handle, object, cipher_, rewrite, false, data.size());
        version.body += "\nstream\n" + data + "\nendstream";
      } else {
        version.body = WriteObject(handle, object, cipher_, rewrite, uri_strings_.contains(object));
      }
      if (replaced == 0) continue;  // nothing to carry: the edits were outside strings
      if (plan.signing == Signing::kCertifiedForAnnotations && !IsAnnotationOrAction(object)) {
        plan.left_by_certification += replaced;  // its certification allows no change here
        continue;
      }
      for (int i = 0; i < replaced; ++i)
        base::LogDebug("PDF structure: Replaced lesson ID in object {}", object.unparse(' '));
      plan.replaced += replaced;
      plan.versions.push_back(std::move(version));
    }
  }

  // Whether `object` is an annotation, an action, or the string an action's
  // /URI names: what a certification with /P 3 lets an update change.
  bool IsAnnotationOrAction(const QPDFObjGen& object) {
    if (uri_strings_.contains(object)) return true;
    QPDFObjectHandle handle = qpdf_.getObject(object);
    if (handle.isStream() || !handle.isDictionary()) return false;
    QPDFObjectHandle type = handle.getKey("/Type");
    return type.isNameAndEquals("/Annot") || type.isNameAndEquals("/Action") ||
           (handle.getKey("/Subtype").isName() && handle.getKey("/Rect").isArray()) ||
           handle.getKey("/S").isName();
  }

  // The raw edits that stay in a classic file: all but those in the old text
  // of an object that has a new version.
  void KeepEditsOutsideVersions(StructurePlan& plan) {
    std::vector<std::pair<size_t, size_t>> replaced;
    for (const ObjectVersion& version : plan.versions) {
      const Extent& extent = ExtentOf(QPDFObjGen(version.number, version.generation));
      replaced.emplace_back(extent.begin, extent.end);
    }
    std::sort(replaced.begin(), replaced.end());
    for (const Edit& edit : raw_) {
      const auto after =
          std::upper_bound(replaced.begin(), replaced.end(), std::make_pair(edit.pos, SIZE_MAX));
      if (after != replaced.begin() && edit.pos < std::prev(after)->second) continue;
      plan.in_place.push_back(edit);
    }
  }

  UpdateTrailer Trailer() {
    QPDFObjectHandle trailer = qpdf_.getTrailer();
    UpdateTrailer out;
    QPDFObjectHandle size = trailer.getKey("/Size");
    out.size = size.isInteger() ? size.getIntValue() : 0;
    for (const auto& [object, entry] : qpdf_.getXRefTable())
      out.size = std::max<int64_t>(out.size, object.getObj() + 1);
    const StringRewriter as_is = [](std::string_view value, bool) {
      return WrittenString{std::string(value)};
    };
    for (const char* key : {"/Root", "/Info", "/ID", "/Encrypt"}) {
      if (!trailer.hasKey(key)) continue;
      QPDFObjectHandle value = trailer.getKey(key);
      // Trailer strings are never encrypted.
      const std::string text = value.isIndirect()
                                   ? value.getObjGen().unparse(' ') + " R"
                                   : WriteObject(value, QPDFObjGen(), StringCipher(), as_is);
      out.carried += fmt::format("{}{} {}", out.carried.empty() ? "" : " ", key, text);
    }
    const std::optional<uint64_t> last = LastStartXref(pdf_);
    out.stream = !last || !pdf_.substr(std::min<uint64_t>(*last, pdf_.size())).starts_with("xref");
    return out;
  }

  std::span<const Edit> EditsIn(size_t begin, size_t end) const {
    auto by_pos = [](const Edit& edit, size_t pos) { return edit.pos < pos; };
    const auto first = std::lower_bound(raw_.begin(), raw_.end(), begin, by_pos);
    const auto last = std::lower_bound(first, raw_.end(), end, by_pos);
    return {first, last};
  }

  QPDFTokenizer::Token NextToken(QPDFTokenizer& tokenizer) {
    return tokenizer.readToken(input_, "", true);
  }

  const Extent& ExtentOf(QPDFObjGen object) {
    if (const auto found = extents_.find(object); found != extents_.end()) return found->second;
    const auto offset = offsets_.find(object);
    if (offset == offsets_.end()) Fail(object, "it is not stored as a plain object");
    Extent extent;
    extent.begin = offset->second;
    input_->seek(static_cast<qpdf_offset_t>(extent.begin), SEEK_SET);
    QPDFTokenizer tokenizer;
    tokenizer.allowEOF();
    // "N G obj", the object's tokens, then "endobj" or "stream": the only
    // keywords an object holds besides "R". Where "endobj" is missing, the
    // object ends where the next object or cross-reference section begins.
    std::optional<size_t> end;
    int objs = 0;                          // the "obj" keywords read
    qpdf_offset_t integers[2] = {-1, -1};  // where the last two tokens, integers, start
    for (;;) {
      const QPDFTokenizer::Token token = NextToken(tokenizer);
      if (token.getType() == QPDFTokenizer::tt_eof || token.getType() == QPDFTokenizer::tt_bad) {
        Fail(object, "its text has no end");
      }
      const qpdf_offset_t start = input_->getLastOffset();
      if (token.getType() == QPDFTokenizer::tt_integer) {
        integers[0] = integers[1];
        integers[1] = start;
        continue;
      }
      const qpdf_offset_t number = integers[0];
      integers[0] = integers[1] = -1;
      if (token.getType() != QPDFTokenizer::tt_word) continue;
      if (token.getValue() == "obj" && ++objs > 1 && number >= 0) {
        end = static_cast<size_t>(number);
        break;
      }
      if (token.getValue() == "xref" || token.getValue() == "trailer" ||
          token.getValue() == "startxref") {
        end = static_cast<size_t>(start);
        break;
      }
      if (token.getValue() == "endobj") break;
      if (token.getValue() != "stream") continue;
      size_t data = static_cast<size_t>(input_->tell());
      if (pdf_.substr(data, 2) == "\r\n") {
        data += 2;
      } else if (data < pdf_.size() && (pdf_[data] == '\n' || pdf_[data] == '\r')) {
        data += 1;
      }
      QPDFObjectHandle length = qpdf_.getObject(object).getDict().getKey("/Length");
      if (!length.isInteger() || length.getIntValue() < 0 ||
          static_cast<uint64_t>(length.getIntValue()) > pdf_.size() - data) {
        Fail(object, "its stream has no valid /Length");
      }
      extent.stream = true;
      extent.data_begin = data;
      extent.data_end = data + static_cast<size_t>(length.getIntValue());
      input_->seek(static_cast<qpdf_offset_t>(extent.data_end), SEEK_SET);
      if (NextToken(tokenizer).getValue() != "endstream" ||
          NextToken(tokenizer).getValue() != "endobj") {
        Fail(object, "its stream's /Length does not match its data");
      }
      break;
    }
    extent.end = end.value_or(static_cast<size_t>(input_->tell()));
    return extents_.emplace(object, extent).first->second;
  }

  // The value of the string at `offset` in the file once the raw edits are
  // applied; none when they leave no single string there.
  std::optional<std::string> StringAfterRawEdits(QPDFObjGen object, qpdf_offset_t offset) {
    QPDFTokenizer tokenizer;
    input_->seek(offset, SEEK_SET);
    const QPDFTokenizer::Token token = NextToken(tokenizer);
    if (token.getType() != QPDFTokenizer::tt_string)
      Fail(object, "its link string could not be found");
    const size_t begin = static_cast<size_t>(offset);
    const size_t end = static_cast<size_t>(input_->tell());
    std::vector<Edit> inside(EditsIn(begin, end).begin(), EditsIn(begin, end).end());
    if (inside.empty()) return token.getValue();
    for (Edit& edit : inside) edit.pos -= begin;
    const std::string bytes = ApplyEdits(pdf_.substr(begin, end - begin), inside);
    auto edited = std::make_shared<BufferInputSource>("", bytes);
    QPDFTokenizer reader;
    reader.allowEOF();
    const QPDFTokenizer::Token after = reader.readToken(edited, "", true);
    if (after.getType() != QPDFTokenizer::tt_string ||
        edited->tell() != static_cast<qpdf_offset_t>(bytes.size())) {
      return std::nullopt;
    }
    return after.getValue();
  }

  // The object inside the object stream `stream` whose text holds position
  // `at` of the stream's data.
  std::optional<QPDFObjGen> CompressedAt(QPDFObjGen stream, size_t at) {
    auto found = compressed_.find(stream.getObj());
    if (found == compressed_.end()) return std::nullopt;
    std::vector<std::pair<size_t, QPDFObjGen>>& inner = found->second;
    if (!sorted_streams_.contains(stream.getObj())) {
      for (auto& [offset, object] : inner)
        offset = static_cast<size_t>(qpdf_.getObject(object).getParsedOffset());
      std::sort(inner.begin(), inner.end());
      sorted_streams_.insert(stream.getObj());
    }
    const auto after = std::upper_bound(inner.begin(), inner.end(),
                                        std::make_pair(at, QPDFObjGen(0x7fffffff, 0xffff)));
    if (after == inner.begin()) return std::nullopt;
    return std::prev(after)->second;
  }

  std::string_view pdf_;
  std::span<const Edit> raw_;
  const idmap::IdMap& ids_;
  std::shared_ptr<InputSource> input_;
  QPDF& qpdf_;
  StringCipher cipher_;
  std::string key_;  // scratch for map lookups

  std::vector<std::pair<size_t, QPDFObjGen>> plain_;  // plain objects by offset
  std::map<QPDFObjGen, size_t> offsets_;
  std::map<int, std::vector<std::pair<size_t, QPDFObjGen>>> compressed_;  // by object stream number
  std::set<int> sorted_streams_;  // those whose offsets are read
  std::map<QPDFObjGen, Extent> extents_;
  std::set<QPDFObjGen> changes_;         // objects to give new versions
  std::set<QPDFObjGen> uri_strings_;     // string objects that /URI keys name
  std::set<std::string> literal_utf16_;  // UTF-16 link strings written as literals
};

}  // namespace

base::Result<std::string> Relinearize(std::string_view pdf) {
  base::Result<std::unique_ptr<QpdfDocument>> document = OpenQpdf(pdf, DecodeLimit(pdf.size()));
  if (!document) return std::unexpected(document.error());
  try {
    QPDF& qpdf = *(*document)->qpdf;
    QPDFWriter writer(qpdf);
    writer.setOutputMemory();
    writer.setLinearization(true);
    writer.setPreserveEncryption(true);
    writer.setCompressStreams(false);
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(qpdf_o_preserve);
    writer.write();
    // What qpdf read past, it writes out whole: a warning here fails the
    // new linearization, and the caller keeps the file as it was.
    std::vector<std::string> warnings;
    TakeQpdfWarnings(qpdf, warnings);
    if (!warnings.empty()) throw std::runtime_error(warnings.front());
    std::unique_ptr<Buffer> out(writer.getBuffer());
    return std::string(reinterpret_cast<const char*>(out->getBuffer()), out->getSize());
  } catch (const std::exception& e) {
    return std::unexpected(QpdfFailure(e));
  }
}

base::Result<StructurePlan> PlanStructure(std::string_view pdf, std::span<const Edit> raw,
                                          const idmap::IdMap& ids) {
  base::Result<std::unique_ptr<QpdfDocument>> document = OpenQpdf(pdf, DecodeLimit(pdf.size()));
  if (!document) return std::unexpected(document.error());
  try {
    StructurePlan plan = Planner(pdf, raw, ids, **document).Run();
    plan.warnings.insert(plan.warnings.begin(), (*document)->warnings.begin(),
                         (*document)->warnings.end());
    return plan;
  } catch (const std::exception& e) {
    return std::unexpected(QpdfFailure(e));
  }
}

}  // namespace replacer
