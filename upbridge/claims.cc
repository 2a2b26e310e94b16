/*
 * Keeps one claim per node in a map, and the order of the waiting ones in a queue of nodes. A
 * queued claim either becomes a run, and is erased when that process ends, or becomes an answer
 * the bridge gives, and is erased once that is written. The queue and the map must agree: a queued
 * node has its claim in the map.
 */
#include "upbridge/claims.h"

#include <unistd.h>

Claims::Claim* Claims::Find(int node) {
  auto it = claims_.find(node);
  return it == claims_.end() ? nullptr : &it->second;
}

Claims::Claim& Claims::Queue(int node) {
  queue_.push_back(node);
  return claims_[node];
}

// For a claim that was queued, the lock and request stay as they are; only state and code change.
Claims::Claim& Claims::Answer(int node, int code) {
  Claim& claim = claims_[node];
  claim.state = Claim::kAnswering;
  claim.code = code;
  return claim;
}

void Claims::Started(pid_t pid) {
  Claim& claim = claims_[queue_.front()];
  if (claim.lock_fd >= 0) close(claim.lock_fd);
  claim.lock_fd = -1;
  claim.pid = pid;
  claim.state = Claim::kRunning;
  ++running_;
  queue_.pop_front();
}

std::vector<int> Claims::AnswerWaiting(int code) {
  std::vector<int> nodes(queue_.begin(), queue_.end());
  for (int node : nodes) Answer(node, code);
  queue_.clear();
  return nodes;
}

void Claims::CloseLocksBut(int node) const {
  for (const auto& [other, held] : claims_)
    if (other != node && held.lock_fd >= 0) close(held.lock_fd);
}

std::optional<int> Claims::Ended(pid_t pid) {
  for (auto it = claims_.begin(); it != claims_.end(); ++it) {
    if (it->second.pid != pid) continue;
    int node = it->first;
    // A run that only finished held tallies answered no request, so the node's answer time stays
    // as it was.
    if (!it->second.finish_only) answered_at_[node] = Clock::now();
    claims_.erase(it);
    --running_;
    return node;
  }
  return std::nullopt;
}

std::vector<int> Claims::Answering() const {
  std::vector<int> nodes;
  for (const auto& [node, claim] : claims_)
    if (claim.state == Claim::kAnswering) nodes.push_back(node);
  return nodes;
}

void Claims::Answered(int node) {
  auto it = claims_.find(node);
  if (it == claims_.end()) return;
  if (it->second.lock_fd >= 0) close(it->second.lock_fd);
  answered_at_[node] = Clock::now();
  claims_.erase(it);
}

std::optional<Claims::Clock::time_point> Claims::AnsweredAt(int node) const {
  auto it = answered_at_.find(node);
  if (it == answered_at_.end()) return std::nullopt;
  return it->second;
}
