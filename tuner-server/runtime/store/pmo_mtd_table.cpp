// The 94 partitions: file names below the store root and maximum sizes (for warnings only).
#include <array>

#include "tuner-server/runtime/store/pmo_mtd_flash.h"

const char *const partitionName[PMO_MTD_PARTITION_COUNT] = {
    "./flashDev/EPG1.data",                     // 0
    "./flashDev/BS_EPG1.data",                  // 1
    "./flashDev/CS_EPG1.data",                  // 2
    "./setting/SettingInfo.data",               // 3
    "./setting/SettingInfo2.data",              // 4
    "./bin/SettingInfo_default.data",           // 5
    "./setting/HotelMode.data",                 // 6
    "./setting/HotelMode2.data",                // 7
    "./bin/HotelMode_default.data",             // 8
    "./setting/DTVS_ServiceList.data",          // 9
    "./setting/DTVS_ChannelList.data",          // 10
    "./setting/DTVS_BS_ServiceList.data",       // 11
    "./setting/DTVS_BS_ChannelList.data",       // 12
    "./setting/DTVS_CS_ServiceList.data",       // 13
    "./setting/DTVS_CS_ChannelList.data",       // 14
    "./flashDev/Download_LogoIdTable.data",     // 15
    "./flashDev/Download_LogoSd43S.data",       // 16
    "./flashDev/Download_LogoSd169S.data",      // 17
    "./flashDev/Download_LogoHdS.data",         // 18
    "./flashDev/Download_LogoSd43L.data",       // 19
    "./flashDev/Download_LogoSd169L.data",      // 20
    "./flashDev/Download_LogoHdL.data",         // 21
    "./flashDev/Download_LogoScheduleList.data",  // 22
    "./flashDev/Download_TR_LogoDataList.data",   // 23
    "./flashDev/Download_BS_LogoDataList.data",   // 24
    "./flashDev/Download_CS_LogoDataList.data",   // 25
    "./flashDev/Download_Image1.data",          // 26
    "./setting/Mail_Broadcast.data",            // 27
    "./setting/Mail_Download.data",             // 28
    "./setting/Mail_Rec.data",                  // 29
    "./flashDev/BML_TR_Command.data",           // 30 PMO_MTD_BML_TRCOMMON_PART
    "./flashDev/BML_TR_Group.data",             // 31
    "./flashDev/BML_TR_Local.data",             // 32
    "./flashDev/BML_TR_LocalWeb.data",          // 33
    "./flashDev/BML_BS_Command.data",           // 34
    "./flashDev/BML_BS_Local.data",             // 35
    "./flashDev/BML_CS_Command.data",           // 36
    "./flashDev/BML_CS_Local.data",             // 37
    "./flashDev/BML_BookMark.data",             // 38
    "./flashDev/BML_Denbun.data",               // 39
    "./flashDev/BML_Root_Certification.data",   // 40
    "./setting/Dplayer_list.data",              // 41
    "./setting/ATV_remocon_list.data",          // 42
    "./setting/IO_Preset.data",                 // 43
    "./setting/IO_Preset_ctemp.data",           // 44
    "./setting/IO_Preset_vnlinear.data",        // 45
    "./setting/IO_Preset_anlinear.data",        // 46
    "./setting/IO_Preset_vpreset.data",         // 47
    "./setting/IO_Preset_apreset.data",         // 48
    "./setting/IO_Preset_vconf.data",           // 49
    "./bin/panelinfo.data",                     // 50
    "./bin/productinfo.data",                   // 51
    "./setting/PC_Calibrate.data",              // 52
    "./setting/Calibrate_Extention.data",       // 53
    "./setting/D_threshold.data",               // 54 PMO_MTD_D_THRESHOLD_PART
    "./setting/Factory_TotalTime.data",         // 55
    "./bin/DTVS_BS_ServiceList_default.data",   // 56
    "./bin/DTVS_BS_ChannelList_default.data",   // 57
    "./bin/DTVS_CS_ServiceList_default.data",   // 58
    "./bin/DTVS_CS_ChannelList_default.data",   // 59
    "./setting/vt_table0.dat",                  // 60
    "./setting/vt_table1.dat",                  // 61
    "./setting/vt_table2.dat",                  // 62
    "./setting/vt_table3.dat",                  // 63
    "./setting/pqc_ycontrast.dat",              // 64
    "./setting/pqc_ybrightness.dat",            // 65
    "./setting/pqc_cgain.dat",                  // 66
    "./setting/pqc_sharpness.dat",              // 67
    "./setting/pqc_cgain3x3.dat",               // 68
    "./setting/pqc_backlight.dat",              // 69
    "./setting/pqc_iprm_000.dat",               // 70
    "./setting/pqc_iprm_010.dat",               // 71
    "./setting/pqc_iprm_020.dat",               // 72
    "./setting/pqc_iprm_030.dat",               // 73
    "./setting/pqc_iprm_400.dat",               // 74
    "./setting/pqc_iprm_410.dat",               // 75
    "./setting/pqc_iprm_420.dat",               // 76
    "./setting/pqc_iprm_430.dat",               // 77
    "./setting/pqc_iprm_500.dat",               // 78
    "./setting/pqc_iprm_510.dat",               // 79
    "./setting/pqc_iprm_520.dat",               // 80
    "./setting/pqc_iprm_530.dat",               // 81
    "./setting/pqc_iprm_600.dat",               // 82
    "./setting/pqc_iprm_610.dat",               // 83
    "./setting/pqc_iprm_620.dat",               // 84
    "./setting/pqc_iprm_630.dat",               // 85
    "./setting/pqc_iprm_flat.dat",              // 86
    "./setting/TMCC_preset_list.dat",           // 87
    "./setting/RecReservation.data",            // 88
    "./setting/RecReservationErr.data",         // 89
    "./setting/Ombrel.data",                    // 90
    "./setting/Reservation.data",               // 91
    // Two spare partitions that nothing opens yet.
    "./flashDev/Spare92.data",                  // 92
    "./flashDev/Spare93.data",                  // 93
};

namespace {

constexpr uint32_t kMaxSize[PMO_MTD_PARTITION_COUNT] = {
    1572864, 1572864, 4194304,                                              // 0-2
    16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,  // 3-12
    16384, 16384, 16384,                                                    // 13-15
    163840, 131072, 180224, 245760, 180224, 212992, 16384, 671744,          // 16-23
    1114112, 1114112, 4194304,                                              // 24-26
    32768, 32768, 32768,                                                    // 27-29
    16384, 49152, 81920, 32768, 16384, 32768, 16384, 81920, 32768, 16384,  // 30-39
    32768,                                                                  // 40
    16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,         // 41-49
    128, 128, 128, 128, 128,                                                // 50-54
    16384, 16384, 16384, 16384, 16384,                                      // 55-59
    8192, 8192, 8192, 8192,                                                 // 60-63
    65536, 65536, 65536, 65536,                                             // 64-67
    1024, 2048,                                                             // 68-69
    16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384, 16384,  // 70-79
    16384, 16384, 16384, 16384, 16384, 16384, 16384,                       // 80-86
    256, 131072, 131072, 8192, 65536,                                       // 87-91
    1024, 4194304,                                                          // 92-93
};

constexpr std::array<Flash_PartInfo, PMO_MTD_PARTITION_COUNT> make_table() {
    std::array<Flash_PartInfo, PMO_MTD_PARTITION_COUNT> t{};
    for (int i = 0; i < PMO_MTD_PARTITION_COUNT; ++i) t[i] = {kMaxSize[i], 0};
    return t;
}

constinit std::array<Flash_PartInfo, PMO_MTD_PARTITION_COUNT> Flash_PartInfoTable = make_table();

}  // namespace

Flash_DevPartTable devPartTable = {0, PMO_MTD_PARTITION_COUNT - 1, Flash_PartInfoTable.data()};
