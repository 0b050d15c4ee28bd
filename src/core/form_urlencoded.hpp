// application/x-www-form-urlencoded text: the vendor API's query, the mail providers'
// token requests, their authorization address and the sign-in callback's query.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/wiping_allocator.hpp"

namespace lomarin {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Keeps ASCII letters, digits and "*-._", writes a blank as "+" and every other
// byte as "%XX" (capital hex digits).
std::string form_encode(std::string_view text);

// The pairs as "k=v" joined by "&", in the given order.
std::string form_encode_pairs(const FormPairs& pairs);
// The same for a form that carries secrets: written straight into `out`, reserved
// once at its final size, with no encoded value passing through a string of its own.
void form_encode_pairs_into(WipedString& out, const FormPairs& pairs);

// Splits at "&", then at the first "="; empty pieces are skipped; "+" becomes a
// blank and "%XX" escapes are decoded (a malformed escape stays as it is). Bytes
// that do not form UTF-8 become U+FFFD.
FormPairs form_decode(std::string_view text);


}  // namespace lomarin
