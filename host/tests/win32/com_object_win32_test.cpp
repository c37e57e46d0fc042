// Our own COM objects as the system sees them: they answer to their interfaces and to nothing else,
// count references the COM way, and free what they hold on the last Release.
#include "platform/win32/com_object_win32.h"

#include <gtest/gtest.h>

#include <memory>

namespace tide::platform::win32 {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
struct ITestHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(int value, int* out) = 0;
};
#pragma GCC diagnostic pop

inline constexpr GUID kIidTestHandler = {
    0x3a1f5e2c, 0x7b4d, 0x4c61, {0x9e, 0x20, 0x5d, 0x8b, 0x41, 0x6f, 0x02, 0xc7}};
inline constexpr GUID kIidOther = {
    0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};

// Agile as well, and holding something that shows when it ends.
class Twofold final : public ComObject<ITestHandler, kIidTestHandler, kIidAgileObject> {
 public:
  explicit Twofold(std::shared_ptr<int> held) : held_(std::move(held)) {}
  HRESULT STDMETHODCALLTYPE Invoke(int value, int* out) override {
    *out = value + 1;
    return S_OK;
  }

 private:
  std::shared_ptr<int> held_;
};

TEST(ComObject, AnswersItsInterfacesOnlyAndEndsOnTheLastRelease) {
  auto held = std::make_shared<int>(0);
  ITestHandler* callback =
      make_com_callback<ITestHandler, kIidTestHandler, int, int*>([held](int value, int* out) {
        *out = value * 2;
        return S_OK;
      });
  ITestHandler* twofold = make_com_object<Twofold>(held);
  ASSERT_EQ(held.use_count(), 3);

  int got = 0;
  EXPECT_EQ(callback->Invoke(21, &got), S_OK);
  EXPECT_EQ(got, 42);
  EXPECT_EQ(twofold->Invoke(41, &got), S_OK);
  EXPECT_EQ(got, 42);

  const struct {
    const char* name;
    ITestHandler* object;
    const GUID& iid;
    HRESULT answer;
  } cases[] = {
      {"callback as IUnknown", callback, IID_IUnknown, S_OK},
      {"callback as itself", callback, kIidTestHandler, S_OK},
      {"callback as agile, which it was not made", callback, kIidAgileObject, E_NOINTERFACE},
      {"callback as another interface", callback, kIidOther, E_NOINTERFACE},
      {"twofold as IUnknown", twofold, IID_IUnknown, S_OK},
      {"twofold as itself", twofold, kIidTestHandler, S_OK},
      {"twofold as agile", twofold, kIidAgileObject, S_OK},
      {"twofold as another interface", twofold, kIidOther, E_NOINTERFACE},
  };
  for (const auto& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.object->QueryInterface(c.iid, &out), c.answer) << c.name;
    if (c.answer == S_OK) {
      EXPECT_EQ(out, c.object) << c.name;
      // The answer carries a reference of its own: the object's one plus this one.
      EXPECT_EQ(c.object->Release(), 1u) << c.name;
    } else {
      EXPECT_EQ(out, nullptr) << c.name;
    }
  }
  EXPECT_EQ(callback->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Whoever lets go last frees the object and what it holds.
  EXPECT_EQ(callback->AddRef(), 2u);
  EXPECT_EQ(callback->Release(), 1u);
  EXPECT_EQ(held.use_count(), 3);
  EXPECT_EQ(callback->Release(), 0u);
  EXPECT_EQ(held.use_count(), 2);
  EXPECT_EQ(twofold->Release(), 0u);
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace
}  // namespace tide::platform::win32
