#include "disc-writer/base/odfs/byte_order.h"

extern "C" {

uint16_t QVCOM_host2little16(uint16_t value) { return ODFS::QVCOM_host2little16(value); }
uint32_t QVCOM_host2little32(uint32_t value) { return ODFS::QVCOM_host2little32(value); }
uint64_t QVCOM_host2little64(uint64_t value) { return ODFS::QVCOM_host2little64(value); }
uint16_t QVCOM_host2big16(uint16_t value) { return ODFS::QVCOM_host2big16(value); }
uint32_t QVCOM_host2big32(uint32_t value) { return ODFS::QVCOM_host2big32(value); }
uint64_t QVCOM_host2big64(uint64_t value) { return ODFS::QVCOM_host2big64(value); }
uint16_t QVCOM_little2host16(uint16_t value) { return ODFS::QVCOM_little2host16(value); }
uint32_t QVCOM_little2host32(uint32_t value) { return ODFS::QVCOM_little2host32(value); }
uint64_t QVCOM_little2host64(uint64_t value) { return ODFS::QVCOM_little2host64(value); }
uint16_t QVCOM_big2host16(uint16_t value) { return ODFS::QVCOM_big2host16(value); }
uint32_t QVCOM_big2host32(uint32_t value) { return ODFS::QVCOM_big2host32(value); }
uint64_t QVCOM_big2host64(uint64_t value) { return ODFS::QVCOM_big2host64(value); }
uint16_t QVCOM_little2big16(uint16_t value) { return ODFS::QVCOM_little2big16(value); }
uint32_t QVCOM_little2big32(uint32_t value) { return ODFS::QVCOM_little2big32(value); }
uint64_t QVCOM_little2big64(uint64_t value) { return ODFS::QVCOM_little2big64(value); }
uint16_t QVCOM_big2little16(uint16_t value) { return ODFS::QVCOM_big2little16(value); }
uint32_t QVCOM_big2little32(uint32_t value) { return ODFS::QVCOM_big2little32(value); }
uint64_t QVCOM_big2little64(uint64_t value) { return ODFS::QVCOM_big2little64(value); }

}  // extern "C"
