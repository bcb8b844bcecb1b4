// A local S3 server for C++ tests: runs tests/harness/s3server.py as a child
// process and talks to it over its standard input and output. The server is
// moto (SigV4 signatures and IAM policies enforced) or, when the environment
// has COURSECARRY_S3_SERVER=rgw, the RADOS Gateway; either on loopback.
//
//   auto server = harness::TestS3Server::Start({.buckets = {"lessons.example.com"}});
//   server->SetEnvironment(home);   // AWS_ENDPOINT_URL_S3, keys, region, HOME...
//   server->Call("put_object", {{"Bucket", "b"}, {"Key", "k"}, {"Body", "x"}});
//
// Stopping: the destructor closes the harness's standard input, which makes
// it stop the server by the server's own process ids; a harness that does not
// exit in time is killed by its process id.
//
// Not thread-safe: use one TestS3Server from one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "base/error.h"

namespace harness {

class TestS3Server {
 public:
  struct Options {
    bool sts = false;                  // moto_sts.py: also serve unsigned web identity calls
    std::vector<std::string> buckets;  // created before Start returns
  };

  static base::Result<std::unique_ptr<TestS3Server>> Start(const Options& options);
  ~TestS3Server();
  TestS3Server(const TestS3Server&) = delete;
  TestS3Server& operator=(const TestS3Server&) = delete;

  const std::string& kind() const { return kind_; }          // "moto" or "rgw"
  const std::string& endpoint() const { return endpoint_; }  // "http://127.0.0.1:PORT"
  const std::string& access_key_id() const { return access_key_id_; }
  const std::string& secret_access_key() const { return secret_access_key_; }
  pid_t server_pid() const { return server_pid_; }  // the process that answers S3

  // Runs one method of a boto3 S3 client signed with the test user's key
  // ("put_object", "head_object", ...; "Body" given as text or "BodyBase64"),
  // or one of the harness's own: "deny_put_object" with {"Bucket", "Key"} to
  // deny PutObject on one key; "start_fault_proxy" with FaultProxy's keyword
  // arguments ({"permanent": [...]}, ...), answering {"endpoint"};
  // "fault_counters"; "stop_fault_proxy". Returns the result as JSON, or its
  // error.
  base::Result<nlohmann::json> Call(std::string_view op, const nlohmann::json& params);

  // Sets this process's environment for a client of this server: removes
  // every AWS_ variable, then sets AWS_ENDPOINT_URL_S3, AWS_ACCESS_KEY_ID,
  // AWS_SECRET_ACCESS_KEY, AWS_REGION=us-east-1, HOME=`home`,
  // AWS_CONFIG_FILE and AWS_SHARED_CREDENTIALS_FILE inside `home`/.aws, and
  // AWS_EC2_METADATA_DISABLED=true.
  void SetEnvironment(const std::string& home) const;

 private:
  TestS3Server() = default;
  base::Result<std::string> ReadLine(int timeout_ms);

  pid_t child_pid_ = -1;    // what we spawned (python3, perhaps a wrapper that execs)
  pid_t harness_pid_ = -1;  // the harness as it reports itself
  pid_t server_pid_ = -1;   // the server as the harness reports it
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffered_;
  std::string kind_;
  std::string endpoint_;
  std::string access_key_id_;
  std::string secret_access_key_;
};

}  // namespace harness
