// The keys beside each double-key candidate on the POS keyboard with id 0x87AB: two per key from 75 to
// 128, 0 for none. A PS/2 POS keyboard takes a double key only over two neighbouring keys.
#pragma once

#include <array>
#include <cstdint>

namespace torva {

inline constexpr int kFirstDoubleKey = 75;
inline constexpr int kLastDoubleKey = 128;

inline constexpr std::array<std::array<uint8_t, 2>, kLastDoubleKey - kFirstDoubleKey + 1>
    kDoubleKeyNeighbours = {{
        {76, 80}, {77, 81},   {78, 82},   {79, 83},   {0, 84},    {81, 85},  {82, 86},  {83, 87},   // 75-82
        {84, 88}, {0, 89},    {86, 90},   {87, 91},   {88, 92},   {89, 93},  {0, 94},   {0, 95},    // 83-90
        {92, 96}, {93, 97},   {94, 98},   {0, 99},    {96, 100},  {97, 101}, {98, 102}, {99, 103},  // 91-98
        {0, 104}, {101, 105}, {102, 106}, {103, 107}, {104, 108}, {0, 109},  {106, 0},  {107, 0},   // 99-106
        {108, 0}, {109, 0},   {0, 0},     {0, 0},     {0, 0},     {0, 113},  {0, 114},  {0, 115},   // 107-114
        {0, 116}, {0, 117},   {0, 0},     {0, 119},   {0, 120},   {0, 121},  {0, 122},  {0, 123},   // 115-122
        {0, 0},   {0, 0},     {0, 126},   {0, 127},   {0, 128},   {0, 0},                           // 123-128
    }};

}  // namespace torva
