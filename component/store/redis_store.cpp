// The store in a Redis server. Keys are kPrefix + "v:" + key (a string:
// the learnt time in milliseconds, a space, the value; PX its time to
// live), kPrefix + "lease:" + key (a sorted set of holders scored by when
// their lease ends) and kPrefix + "starts:" + key (a sorted set of session
// starts scored by their time). Every key and value goes as a binary-safe
// argument (%b), never inside a command's text.
#include "component/store/redis_store.h"

#include <hiredis/hiredis.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "component/store/milliseconds.h"

namespace verifier {
namespace {

using store_time::FromMs;
using store_time::Ms;
using store_time::NowMs;

// Every key this store writes starts so, so that a shared Redis stays tidy.
constexpr const char* kPrefix = "verify:";
// A check never waits long on its store: these bound the connect and each
// command's reply.
constexpr int kConnectTimeoutMs = 2000;
constexpr int kCommandTimeoutMs = 2000;

// Checks and takes a lease under every limit, all or none, on the server's
// own clock, so that machines whose clocks differ agree. KEYS: per limit
// its lease set and its start set, then the sequence that keeps start
// entries distinct. ARGV: holder, lease in ms, then per limit at_once and
// per_minute. Returns {1} when taken, else {0, limit index (1-based),
// running, started in the last minute}.
constexpr const char* kTakeScript = R"lua(
local time = redis.call('TIME')
local now = tonumber(time[1]) * 1000 + math.floor(tonumber(time[2]) / 1000)
local limits = (#KEYS - 1) / 2
for i = 1, limits do
  local leases, starts = KEYS[2 * i - 1], KEYS[2 * i]
  redis.call('ZREMRANGEBYSCORE', leases, '-inf', now)
  redis.call('ZREMRANGEBYSCORE', starts, '-inf', now - 60000)
  local running, started = redis.call('ZCARD', leases), redis.call('ZCARD', starts)
  local at_once, per_minute = tonumber(ARGV[1 + 2 * i]), tonumber(ARGV[2 + 2 * i])
  if (at_once > 0 and running >= at_once) or (per_minute > 0 and started >= per_minute) then
    return {0, i, running, started}
  end
end
local ends = now + tonumber(ARGV[2])
for i = 1, limits do
  local leases, starts = KEYS[2 * i - 1], KEYS[2 * i]
  redis.call('ZADD', leases, ends, ARGV[1])
  -- The set lives as long as its last lease, the starts a minute.
  local last = redis.call('ZRANGE', leases, -1, -1, 'WITHSCORES')
  redis.call('PEXPIREAT', leases, last[2])
  redis.call('ZADD', starts, now, now .. ':' .. redis.call('INCR', KEYS[#KEYS]))
  redis.call('PEXPIREAT', starts, now + 60000)
end
return {1}
)lua";

struct ContextFree {
  void operator()(redisContext* context) const { redisFree(context); }
};
struct ReplyFree {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;
using Reply = std::unique_ptr<redisReply, ReplyFree>;

timeval Timeval(int ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

class RedisStore final : public Store {
 public:
  explicit RedisStore(const Settings::StoreLocation& location);

  std::string Describe() const override { return describe_; }
  std::optional<Remembered> Get(const std::string& key) override;
  void Put(const std::string& key, const std::string& value, std::chrono::seconds ttl) override;
  void Erase(const std::string& key) override;
  SlotAnswer TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                          std::chrono::seconds lease) override;
  void ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) override;

 private:
  // Sends one command (its arguments binary-safe) and returns its reply;
  // throws on a lost connection or a timeout, after which every later call
  // throws at once.
  Reply Send(const std::vector<std::string>& arguments);
  // Send, and an error reply throws too.
  Reply Command(const std::vector<std::string>& arguments);
  [[noreturn]] void Lost();

  std::string describe_;
  Context context_;
  std::string lost_;  // why the connection was dropped, once it was
  std::mutex mutex_;  // one command at a time on the connection
};

RedisStore::RedisStore(const Settings::StoreLocation& location) {
  const bool v6 = location.host.find(':') != std::string::npos;
  describe_ = "Redis " + (v6 ? "[" + location.host + "]" : location.host) + ":" + std::to_string(location.port) +
              "/" + std::to_string(location.db);
  context_.reset(redisConnectWithTimeout(location.host.c_str(), location.port, Timeval(kConnectTimeoutMs)));
  if (!context_) throw StoreError(describe_ + ": cannot connect: out of memory");
  if (context_->err) {
    const std::string why = context_->errstr;
    context_.reset();
    throw StoreError(describe_ + ": cannot connect: " + why);
  }
  if (redisSetTimeout(context_.get(), Timeval(kCommandTimeoutMs)) != REDIS_OK)
    throw StoreError(describe_ + ": cannot bound its replies: " + std::strerror(errno));
  if (!location.password.empty()) {
    // The server's words never quote the password; ours neither.
    const Reply reply = Send({"AUTH", location.password});
    if (reply->type == REDIS_REPLY_ERROR)
      throw StoreError(describe_ + ": the password was refused (" + std::string(reply->str, reply->len) + ")");
  }
  Command({"SELECT", std::to_string(location.db)});
  Command({"PING"});
}

void RedisStore::Lost() {
  lost_ = context_->err == REDIS_ERR_IO && (errno == EAGAIN || errno == EWOULDBLOCK)
              ? "no reply within " + std::to_string(kCommandTimeoutMs) + " ms"
              : std::string(context_->errstr);
  if (lost_.empty()) lost_ = "connection lost";
  context_.reset();
  throw StoreError(describe_ + ": " + lost_);
}

Reply RedisStore::Send(const std::vector<std::string>& arguments) {
  if (!context_) throw StoreError(describe_ + ": no connection (" + lost_ + ")");
  std::vector<const char*> pointers;
  std::vector<std::size_t> sizes;
  for (const std::string& argument : arguments) {
    pointers.push_back(argument.data());
    sizes.push_back(argument.size());
  }
  errno = 0;
  Reply reply(static_cast<redisReply*>(
      redisCommandArgv(context_.get(), static_cast<int>(arguments.size()), pointers.data(), sizes.data())));
  if (!reply) Lost();
  return reply;
}

Reply RedisStore::Command(const std::vector<std::string>& arguments) {
  Reply reply = Send(arguments);
  if (reply->type == REDIS_REPLY_ERROR)
    throw StoreError(describe_ + ": " + std::string(reply->str, reply->len));
  return reply;
}

std::optional<Remembered> RedisStore::Get(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Reply reply = Command({"GET", kPrefix + ("v:" + key)});
  if (reply->type == REDIS_REPLY_NIL) return std::nullopt;
  const std::string stored = reply->type == REDIS_REPLY_STRING ? std::string(reply->str, reply->len) : "";
  const std::size_t space = stored.find(' ');
  std::int64_t learnt = 0;
  bool digits = space != std::string::npos && space > 0 && space <= 18;
  for (std::size_t i = 0; digits && i < space; ++i) {
    digits = stored[i] >= '0' && stored[i] <= '9';
    learnt = learnt * 10 + (stored[i] - '0');
  }
  if (!digits) throw StoreError(describe_ + ": the value under a key of ours is not in our form");
  return Remembered{stored.substr(space + 1), FromMs(learnt)};
}

void RedisStore::Put(const std::string& key, const std::string& value, std::chrono::seconds ttl) {
  if (ttl.count() <= 0) throw StoreError(describe_ + ": a value must be kept for at least a second");
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string ttl_ms = std::to_string(Ms(ttl));
  Command({"SET", kPrefix + ("v:" + key), std::to_string(NowMs()) + " " + value, "PX", ttl_ms});
}

void RedisStore::Erase(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  Command({"DEL", kPrefix + ("v:" + key)});
}

SlotAnswer RedisStore::TryTakeSlots(const std::vector<SlotLimit>& limits, const std::string& holder,
                                    std::chrono::seconds lease) {
  if (lease.count() <= 0) throw StoreError(describe_ + ": a lease must last at least a second");
  std::vector<std::string> arguments{"EVAL", kTakeScript, std::to_string(2 * limits.size() + 1)};
  for (const SlotLimit& limit : limits) {
    arguments.push_back(kPrefix + ("lease:" + limit.key));
    arguments.push_back(kPrefix + ("starts:" + limit.key));
  }
  arguments.push_back(std::string(kPrefix) + "sequence");
  arguments.push_back(holder);
  arguments.push_back(std::to_string(Ms(lease)));
  for (const SlotLimit& limit : limits) {
    arguments.push_back(std::to_string(limit.at_once));
    arguments.push_back(std::to_string(limit.per_minute));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const Reply reply = Command(arguments);
  const auto number = [&](std::size_t i) -> long long {
    if (reply->type != REDIS_REPLY_ARRAY || reply->elements <= i || reply->element[i]->type != REDIS_REPLY_INTEGER)
      throw StoreError(describe_ + ": the slot script answered in an unknown form");
    return reply->element[i]->integer;
  };
  SlotAnswer answer;
  answer.taken = number(0) == 1;
  if (!answer.taken) {
    const long long index = number(1);
    if (index < 1 || static_cast<std::size_t>(index) > limits.size())
      throw StoreError(describe_ + ": the slot script named a limit it was not given");
    answer.full_key = limits[static_cast<std::size_t>(index - 1)].key;
    answer.running = static_cast<int>(number(2));
    answer.started_last_minute = static_cast<int>(number(3));
  }
  return answer;
}

void RedisStore::ReleaseSlots(const std::vector<SlotLimit>& limits, const std::string& holder) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const SlotLimit& limit : limits) Command({"ZREM", kPrefix + ("lease:" + limit.key), holder});
}

}  // namespace

std::unique_ptr<Store> OpenRedisStore(const Settings::StoreLocation& location) {
  return std::make_unique<RedisStore>(location);
}

}  // namespace verifier
