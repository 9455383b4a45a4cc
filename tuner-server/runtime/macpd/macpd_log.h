// Log lines of the platform layer's host services.
#pragma once

void macpd_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
