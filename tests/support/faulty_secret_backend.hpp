// A credential backend wrapper for tests: records every call and fails chosen
// ones, to show what a sequence of store operations leaves behind when a call
// fails half way.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/secret_backend.hpp"

namespace lomarin::testing {

enum class SecretOp { Read, Write, Remove, List };

struct SecretCall {
  SecretOp op;
  std::string name;
  bool operator==(const SecretCall&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SecretCall& call);

class FaultySecretBackend : public SecretBackend {
 public:
  explicit FaultySecretBackend(std::shared_ptr<SecretBackend> inner);

  Result<std::optional<std::string>, SecretFailure> read(std::string_view service,
                                                                   std::string_view name) override;
  Result<void, SecretFailure> write(std::string_view service, std::string_view name,
                                              std::string_view value) override;
  Result<void, SecretFailure> remove(std::string_view service, std::string_view name) override;
  // Recorded as a List call with an empty name.
  Result<std::vector<std::string>, SecretFailure> entry_names(std::string_view service) override;

  // Every later `op` on `name` fails with `failure` without reaching the inner backend.
  void fail_on(SecretOp op, std::string name, SecretFailure failure);
  // Only the next `op` on `name` fails so; the ones after it reach the inner backend
  // (a prompt dismissed once, then answered).
  void fail_once(SecretOp op, std::string name, SecretFailure failure);
  void clear_faults();
  // Runs `action` once, right after the next `op` on `name` has reached the inner
  // backend (and outside any lock of this object): a way to force one order of two
  // flows that share the store.
  void after_next(SecretOp op, std::string name, std::function<void()> action);

  std::vector<SecretCall> calls() const;
  void clear_calls();

 private:
  struct Fault {
    SecretOp op;
    std::string name;
    SecretFailure failure;
    bool once = false;
  };
  std::optional<SecretFailure> record(SecretOp op, std::string_view name);
  void run_after(SecretOp op, std::string_view name);

  std::shared_ptr<SecretBackend> inner_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  struct After {
    SecretOp op;
    std::string name;
    std::function<void()> action;
  };
  std::vector<After> afters_;
  std::vector<SecretCall> calls_;
};

}  // namespace lomarin::testing
