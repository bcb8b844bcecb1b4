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

#include <string>
#include <string_view>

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
};

// How the answer to GetBucketOwnershipControls sets ACLs: BucketOwnerEnforced
// turns them off; ObjectWriter, BucketOwnerPreferred, no controls set (404
// OwnershipControlsNotFoundError, or a 200 naming none) and a server that
// does not know the request (501) leave them on. Anything else fails; a
// 403 names the permission s3:GetBucketOwnershipControls.
base::Result<BucketAccess> AccessFromOwnership(const base::Result<std::string>& answer);

// The checks that read (also made by a dry run): the bucket's ownership
// controls, and on `sample_key` (an object of the source folder; "" for
// none) GetObjectTagging and, with ACLs on, GetObjectAcl. A denied one fails
// naming the missing permission.
base::Result<BucketAccess> CheckReadAccess(const Client& client, std::string_view sample_key);

// The checks that would write, for an executed run: PutObjectTagging (a
// PutObject or CreateMultipartUpload with tags, and a CopyObject that copies
// them, need s3:PutObjectTagging) and, with ACLs on, PutObjectAcl (writing
// grants with an object needs s3:PutObjectAcl), each sent for a key under
// `dest_prefix` that holds nothing, so nothing is written. A denied one
// fails naming the missing permission.
base::Status CheckWriteAccess(const Client& client, std::string_view dest_prefix,
                              const BucketAccess& access);

// The plan's line value: "carried over (ObjectWriter)" or "not used
// (BucketOwnerEnforced)".
std::string AclPlanText(const BucketAccess& access);

}  // namespace s3ops
