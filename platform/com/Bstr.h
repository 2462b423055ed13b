// BSTR: the length-prefixed UTF-16 strings of OLE Automation. A BSTR points at its first character; the
// length in bytes sits in the four bytes before it and a zero character follows the text. A null BSTR
// is an empty string. The system keeps its texts in the ANSI code page (platform/base/CodePage.h):
// widening and narrowing go through it, a character the page lacks becoming '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace plat {

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);

// ANSI text -> new BSTR (null only when memory runs out), and back.
BSTR bstrFromAnsi(std::string_view ansi);
std::string bstrToAnsi(const OLECHAR* text);
std::string bstrToAnsi(const OLECHAR* text, uint32_t length);
// The text of a BSTR, for comparisons.
std::u16string_view bstrView(BSTR text);

// Owns one BSTR.
class Bstr {
  public:
    Bstr() = default;
    explicit Bstr(std::string_view ansi) : p_(bstrFromAnsi(ansi)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Bstr& operator=(Bstr&& o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Bstr() { SysFreeString(p_); }
    BSTR get() const { return p_; }
    BSTR* put() {
        SysFreeString(std::exchange(p_, nullptr));
        return &p_;
    }
    BSTR detach() { return std::exchange(p_, nullptr); }
    std::string ansi() const { return bstrToAnsi(p_); }

  private:
    BSTR p_ = nullptr;
};

}  // namespace plat
