// The delivery token: the one word that ends every live and recorded resource URL of the
// content directory ("live.<src>.<freq>.<tsid>.<sid>.<token>", "rec.<uid>.<token>"). The
// contents controller rejects a content name whose token differs. A short word without "."
// or "&", so that it never splits the name. It is "bz1" because the TV application's channel
// model reads a live URL's service id from the hexadecimal field before ".bz1".
#pragma once

inline constexpr const char* kDmsDeliveryToken = "bz1";
