// Slots for long renderings, shared by all event loops: a request that holds
// one may keep a long listing's rows and page in memory; one that finds none
// free waits, in turn of arrival, until a holder is done.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>

#include <cstddef>

namespace server {

class RenderSlots;

// A slot, once taken, given back when this goes out of scope.
class RenderSlot {
 public:
  RenderSlot() = default;
  RenderSlot(const RenderSlot&) = delete;
  RenderSlot& operator=(const RenderSlot&) = delete;
  ~RenderSlot();

 private:
  friend class RenderSlots;
  RenderSlots* owner_ = nullptr;
};

class RenderSlots {
 public:
  explicit RenderSlots(size_t count);
  ~RenderSlots();
  RenderSlots(const RenderSlots&) = delete;
  RenderSlots& operator=(const RenderSlots&) = delete;

  // Resumes, on the caller's executor, once `slot` holds a slot.
  boost::asio::awaitable<void> Take(RenderSlot& slot);

 private:
  friend class RenderSlot;
  struct State;
  void give();
  State* state_;
};

}  // namespace server
