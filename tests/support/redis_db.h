// Empties one database of the loopback Redis (tests/servers/): the crowd
// test and benchmark each write into a database no one else uses, and
// empty it before and after.
#pragma once

#include <hiredis/hiredis.h>

#include <memory>
#include <string>

#include "tests/support/loopback_servers.h"

namespace testing_support {

// "" when done, else what failed, in one line.
inline std::string EmptyRedisDb(const std::string& host, int db) {
  const std::unique_ptr<redisContext, decltype(&redisFree)> redis(redisConnect(host.c_str(), kRedisPort), redisFree);
  if (!redis) return "redis at " + host + ": no memory";
  if (redis->err) return "redis at " + host + ": " + redis->errstr;
  for (const std::string& command : {"SELECT " + std::to_string(db), std::string("FLUSHDB")}) {
    const std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(
        static_cast<redisReply*>(redisCommand(redis.get(), command.c_str())), freeReplyObject);
    if (!reply) return "redis at " + host + ": " + command + ": " + redis->errstr;
    if (reply->type != REDIS_REPLY_STATUS) return "redis at " + host + ": " + command + ": not done";
  }
  return "";
}

}  // namespace testing_support
