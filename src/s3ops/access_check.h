// What a run finds out about the bucket before it copies: whether the bucket
// uses object ACLs (then each object's grants are read and written with its
// copy), and whether the caller holds every permission the copy will use,
// so that tags and grants are carried over or the run stops, never lost in
// silence. A GET or HEAD answer lacks x-amz-tagging-count both for an
// object without tags and for a caller not allowed to read them; once
// GetObjectTagging is known to be allowed, a missing count means no tags.
//
// Called by the copy and batch command bodies on their own thread, before
// any worker starts. Plain functions over a shared Client; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "s3ops/client.h"

namespace s3ops {

struct BucketAccess {
  // Object ACLs are in use: grants are read from each source object and
  // written with its copy.
  bool Acls = false;
  // Why, for the plan: the bucket's ObjectOwnership setting, or what the
  // server answered in its place.
  std::string Ownership;
  // The server answered with ownership controls (or their 404): it knows
  // object ownership, so an ACL it answers must be one this program reads.
  bool OwnershipKnown = false;
  // Set when the server does not support object ACLs: what it answered to
  // GetObjectAcl. ACLs are then off.
  std::string Unsupported;
};

// How the answer to GetBucketOwnershipControls sets ACLs: BucketOwnerEnforced
// turns them off; ObjectWriter, BucketOwnerPreferred, no controls set (404
// OwnershipControlsNotFoundError, or a 200 naming none), a server that does
// not know the request (501) and an answer that is no ownership controls
// document leave them on. Anything else fails; a 403 names the permission
// s3:GetBucketOwnershipControls.
base::Result<BucketAccess> AccessFromOwnership(
    const base::Result<std::optional<std::string>>& answer);

// How the ACL read of a sample object settles `access` (ACLs on): a 501 or
// 400 AccessControlListNotSupported answer, or, where the ownership answer
// was no ownership controls, an answer that holds no ACL this program can
// read, mean the server does not support object ACLs, and ACLs go off.
// Anything else that is not the ACL fails; a 403 names the permission
// s3:GetObjectAcl. `answer` is Client::ReadAcl's.
base::Result<BucketAccess> AccessFromAclRead(
    BucketAccess access, const base::Result<base::Result<std::vector<Grant>>>& answer,
    std::string_view key);

// The checks that read (also made by a dry run): the bucket's ownership
// controls, and on `sample_key` (an object of the source folder; "" for
// none) GetObjectTagging and, with ACLs on, GetObjectAcl (which may turn
// them off; see AccessFromAclRead). A denied one fails naming the missing
// permission.
base::Result<BucketAccess> CheckReadAccess(const Client& client, std::string_view sample_key);

// The checks that would write, for an executed run: PutObjectTagging (a
// PutObject or CreateMultipartUpload with tags, and a CopyObject that copies
// them, need s3:PutObjectTagging) and, with ACLs on, PutObjectAcl (writing
// grants with an object needs s3:PutObjectAcl), each sent for a key under
// `dest_prefix` that holds nothing, so nothing is written. A denied one
// fails naming the missing permission.
base::Status CheckWriteAccess(const Client& client, std::string_view dest_prefix,
                              const BucketAccess& access);

// The plan's line value: "carried over (ObjectWriter)", "not used
// (BucketOwnerEnforced)" or "not carried (the server does not support them:
// GetObjectAcl answered 501 NotImplemented)".
std::string AclPlanText(const BucketAccess& access);

}  // namespace s3ops
