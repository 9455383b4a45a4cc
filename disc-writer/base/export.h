// Marks a function that the framework TolvaMain exports (its C interfaces).
#pragma once

#define TOLVA_API __attribute__((visibility("default")))
