/*
 * Turns S3's XML answers into plain structs, and builds the two request bodies that S3 takes as
 * XML. Each decoder parses the whole text through Load. It then looks up the root element it
 * expects and reads child elements by name with Text and Integer. Those helpers give "" and 0 for
 * an absent element, so a missing field never fails a decode on its own. Listing keys and prefixes
 * pass through FormDecode only when the page declares url encoding. The encoders build a document
 * in memory and write it out with Save.
 */
#include "aws/s3_xml.h"

#include <charconv>
#include <sstream>

#include <fmt/format.h>
#include <pugixml.hpp>

namespace aws {
namespace {

// Returns false on any pugixml parse error, such as empty text or an unclosed root, so no decoder
// ever reads elements of a half-parsed document.
bool Load(pugi::xml_document& doc, std::string_view xml) {
  // Keeps text that is all blanks: a key may be " ".
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  return static_cast<bool>(doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8));
}

std::string Text(const pugi::xml_node& parent, const char* name) {
  // A missing element gives an empty node whose child_value is "", so an absent element and an
  // empty one read the same.
  return parent.child(name).child_value();
}

// When from_chars cannot start a number, as with "", " 12" or "+5", value stays 0. It also stays 0
// when the number is out of range. Digits followed by other text stop at the first non-digit, so
// "12kb" gives 12.
int64_t Integer(const pugi::xml_node& parent, const char* name) {
  const std::string_view text = parent.child(name).child_value();
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name as a listing with encoding-type=url gives it: "+" for a space and
// "%XX" for other bytes outside the unreserved set. A "%" without two hex
// digits is kept as it is.
std::string FormDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // Example: "%2B" gives 2*16+11 = 43, a "+", and i then skips both digits. A "%" in one of
      // the last two places fails the i + 2 < size test and is copied, so "100%" stays "100%". A
      // bare "+" is always a space, so a literal plus only arrives as "%2B".
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

base::Result<ListObjectsV2Page> DecodeListObjectsV2(std::string_view xml) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return base::Fail("the listing is not valid XML");
  const pugi::xml_node root = doc.child("ListBucketResult");
  if (!root) return base::Fail("the listing has no ListBucketResult element");

  // Names come URL-encoded when the server honoured encoding-type=url, so
  // that control bytes survive XML (which turns a CR into a LF).
  const bool url_encoded = std::string_view(root.child("EncodingType").child_value()) == "url";
  // Used for keys and common prefixes only. NextContinuationToken is read with plain Text, so it
  // stays as sent even on an encoded page.
  const auto name = [url_encoded](const pugi::xml_node& parent, const char* element) {
    std::string text = Text(parent, element);
    return url_encoded ? FormDecode(text) : text;
  };
  ListObjectsV2Page page;
  for (const pugi::xml_node& entry : root.children("Contents")) {
    ListedObject object;
    object.key = name(entry, "Key");
    object.size = Integer(entry, "Size");
    page.contents.push_back(std::move(object));
  }
  for (const pugi::xml_node& entry : root.children("CommonPrefixes")) {
    page.common_prefixes.push_back(name(entry, "Prefix"));
  }
  // Only the exact text "true" counts: a missing IsTruncated, "True" or "1" all read as false.
  page.is_truncated = std::string_view(root.child("IsTruncated").child_value()) == "true";
  page.next_continuation_token = Text(root, "NextContinuationToken");
  return page;
}

base::Result<ListMultipartUploadsPage> DecodeListMultipartUploads(std::string_view xml) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return base::Fail("the listing is not valid XML");
  const pugi::xml_node root = doc.child("ListMultipartUploadsResult");
  if (!root) return base::Fail("the listing has no ListMultipartUploadsResult element");
  ListMultipartUploadsPage page;
  for (const pugi::xml_node& entry : root.children("Upload")) {
    page.uploads.push_back({Text(entry, "Key"), Text(entry, "UploadId")});
  }
  page.is_truncated = std::string_view(root.child("IsTruncated").child_value()) == "true";
  page.next_key_marker = Text(root, "NextKeyMarker");
  page.next_upload_id_marker = Text(root, "NextUploadIdMarker");
  return page;
}

bool HasRootElement(std::string_view xml, std::string_view name) {
  pugi::xml_document doc;
  // The && skips document_element when parsing failed. The comparison is exact and includes any
  // prefix, so "s3:Error" does not match "Error".
  return Load(doc, xml) && doc.document_element().name() == name;
}

std::optional<S3ErrorBody> DecodeErrorBody(std::string_view xml) {
  pugi::xml_document doc;
  // Gives nullopt rather than an error, so a caller can tell a body that is not an S3 error
  // document, such as an HTML page, from a decoded one.
  if (!Load(doc, xml)) return std::nullopt;
  const pugi::xml_node root = doc.child("Error");
  if (!root) return std::nullopt;
  std::string header = Text(root, "Header");
  // <Header> wins when both are present. <ArgumentName> is read only when Header is absent or
  // empty.
  if (header.empty()) header = Text(root, "ArgumentName");
  return S3ErrorBody{Text(root, "Code"),   Text(root, "Message"),  Text(root, "RequestId"),
                     Text(root, "Region"), Text(root, "Endpoint"), std::move(header)};
}

base::Result<std::vector<Tag>> DecodeTagging(std::string_view xml) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return base::Fail("the tag set is not valid XML");
  const pugi::xml_node root = doc.child("Tagging");
  if (!root) return base::Fail("the tag set has no Tagging element");
  std::vector<Tag> tags;
  for (const pugi::xml_node& tag : root.child("TagSet").children("Tag")) {
    tags.push_back({Text(tag, "Key"), Text(tag, "Value")});
  }
  return tags;
}

base::Result<AccessControlPolicy> DecodeAccessControlPolicy(std::string_view xml) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return base::Fail("the ACL is not valid XML");
  const pugi::xml_node root = doc.child("AccessControlPolicy");
  if (!root) return base::Fail("the ACL has no AccessControlPolicy element");
  AccessControlPolicy policy{Text(root.child("Owner"), "ID"), {}};
  for (const pugi::xml_node& grant : root.child("AccessControlList").children("Grant")) {
    const pugi::xml_node grantee = grant.child("Grantee");
    Grant g;
    g.permission = Text(grant, "Permission");
    // The grantee's kind is its xsi:type; servers that leave it out say it
    // by the element they fill in.
    std::string type = grantee.attribute("xsi:type").value();
    if (type.empty()) {
      // Covers prefixes other than xsi: any attribute whose name ends in ":type" is taken, and if
      // several match, the last one wins. For example, x:type="AmazonCustomerByEmail" gives that
      // type.
      for (const pugi::xml_attribute& a : grantee.attributes()) {
        if (std::string_view(a.name()).ends_with(":type")) type = a.value();
      }
    }
    // With no type at all, the kind follows which child is present, checked in the order URI, then
    // EmailAddress, then ID. An untyped grantee holding both URI and EmailAddress therefore
    // becomes a group.
    if (type == "Group" || (type.empty() && grantee.child("URI"))) {
      g.kind = Grant::Kind::kGroup;
      g.grantee = Text(grantee, "URI");
    } else if (type == "AmazonCustomerByEmail" || (type.empty() && grantee.child("EmailAddress"))) {
      g.kind = Grant::Kind::kEmail;
      g.grantee = Text(grantee, "EmailAddress");
    } else if (type == "CanonicalUser" || type.empty()) {
      g.kind = Grant::Kind::kCanonicalUser;
      g.grantee = Text(grantee, "ID");
    } else {
      return base::Fail("the ACL names a grantee of type " + type);
    }
    // Rejects, for example, a typed Group without a URI, or an untyped grantee with an empty ID.
    // One incomplete grant fails the whole policy instead of being stored or dropped.
    if (g.grantee.empty() || g.permission.empty()) {
      return base::Fail("the ACL holds a grant without grantee or permission");
    }
    policy.grants.push_back(std::move(g));
  }
  return policy;
}

base::Result<std::optional<std::string>> DecodeObjectOwnership(std::string_view xml) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return base::Fail("the ownership controls are not valid XML");
  const pugi::xml_node root = doc.child("OwnershipControls");
  if (!root) return std::nullopt;
  // A missing Rule or ObjectOwnership gives "", so <OwnershipControls/> yields a present "" rather
  // than nullopt, which only another root gives.
  return Text(root.child("Rule"), "ObjectOwnership");
}

base::Result<std::string> DecodeUploadId(std::string_view xml) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return base::Fail("the answer is not valid XML");
  // The root is not checked separately. A wrong root gives an empty node, hence an empty id, hence
  // the failure below; DecodeCopyPartETag works the same way.
  std::string id = Text(doc.child("InitiateMultipartUploadResult"), "UploadId");
  if (id.empty()) return base::Fail("the answer names no upload id");
  return id;
}

base::Result<std::string> DecodeCopyPartETag(std::string_view xml) {
  pugi::xml_document doc;
  if (!Load(doc, xml)) return base::Fail("the answer is not valid XML");
  std::string etag = Text(doc.child("CopyPartResult"), "ETag");
  if (etag.empty()) return base::Fail("the answer names no ETag");
  return etag;
}

namespace {

std::string Save(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

std::string EncodeTagging(const std::vector<Tag>& tags) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Tagging");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  pugi::xml_node set = root.append_child("TagSet");
  for (const Tag& tag : tags) {
    pugi::xml_node node = set.append_child("Tag");
    node.append_child("Key").text().set(tag.key.c_str());
    node.append_child("Value").text().set(tag.value.c_str());
  }
  return Save(doc);
}

std::string EncodeCompleteMultipartUpload(const std::vector<std::string>& etags) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  // Part numbers are 1-based positions in etags: {"a", "b"} gives Part 1 with ETag a and Part 2
  // with ETag b. An empty vector gives a root with no Part elements.
  for (size_t i = 0; i < etags.size(); ++i) {
    pugi::xml_node part = root.append_child("Part");
    part.append_child("PartNumber").text().set(fmt::format("{}", i + 1).c_str());
    part.append_child("ETag").text().set(etags[i].c_str());
  }
  return Save(doc);
}

}  // namespace aws
