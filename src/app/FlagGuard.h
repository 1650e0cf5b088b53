// Sets a flag for the lifetime of the guard and gives it back its previous value afterwards.
#pragma once

namespace tarvik {

class TFlagGuard {
 public:
  explicit TFlagGuard(bool& AFlag) : FFlag(AFlag), FPrevious(AFlag) { FFlag = true; }
  ~TFlagGuard() { FFlag = FPrevious; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;

 private:
  bool& FFlag;
  const bool FPrevious;
};

}  // namespace tarvik
