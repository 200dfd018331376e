#pragma once
// Whether the default input device is recording for anyone.
namespace velmoa::platform {

class Microphone {
 public:
  virtual ~Microphone() = default;
  // False on any failure of the query.
  virtual bool in_use() = 0;
};

}  // namespace velmoa::platform
