#include "platform/request_id.h"

#include <sodium.h>

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

constexpr char kAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";  // 32 signs: 5 bits each
constexpr size_t kLength = 12;

// The calling thread's id: set and restored by ScopedRequestId only.
thread_local std::string current;

}  // namespace

std::string NewRequestId() {
  if (sodium_init() < 0) std::abort();  // no random source: the process cannot serve safely
  std::string id(kLength, '\0');
  for (char& c : id) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return id;
}

std::string_view CurrentRequestId() { return current; }

ScopedRequestId::ScopedRequestId(std::string id) : id_(std::move(id)), previous_(std::move(current)) { current = id_; }

ScopedRequestId::~ScopedRequestId() { current = std::move(previous_); }

}  // namespace platform
