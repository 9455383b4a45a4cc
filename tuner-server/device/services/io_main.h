// Board inputs and outputs of the device layer: source selection, video mute, panel size,
// picture range checks, USB power, the buses, the watchdog hand-over, the self reset and the
// chip temperature. This host has no such hardware: the operations keep the state the
// models read back and otherwise print "not support. %s()" or answer a fixed value.
#pragma once

#include <stdint.h>

// Signal status of the current input: signal 0 or 90 means no stable signal; audio_kind
// 1 mono, 2 stereo, 3 bilingual.
struct DRTPF_PD_InputSrcStatus_t {
    uint32_t source;
    uint32_t signal;
    uint32_t audio_kind;
    uint32_t reserved[5];
};

// Initialisation, sources and status.
uint32_t DRTPF_PD_IO_Initialize(void);
uint32_t DRTPF_PD_IO_Finalize(void);
void _initialize_minimum(uint32_t* out);
uint32_t DRTPF_PD_Input_SelectSrcVideo(int32_t source);
uint32_t DRTPF_PD_Input_SelectSrcAudio(int32_t source);
int32_t _io_ctrl_get_current_input_source(int32_t* video, int32_t* audio, int32_t* flag);
uint32_t DRTPF_PD_Input_GetSrcStatus(DRTPF_PD_InputSrcStatus_t* status);
uint32_t DRTPF_PD_Input_GetCurrentStatus(DRTPF_PD_InputSrcStatus_t* status);
uint32_t DRTPF_PD_IO_ChangeEeTs(void* av_handle);
uint32_t DRTPF_PD_Input_GetResetSwStatus(uint32_t* out);
uint32_t DRTPF_PD_Input_SetForceMono(uint32_t on);
uint32_t DRTPF_PD_Input_NotifyAtvTurnerFreqChange(uint32_t freq);
uint32_t DRTPF_PD_IO_StartEeThrough(uint32_t path);
uint32_t DRTPF_PD_IO_StopEeThrough(uint32_t path);
void DRTPF_PD_Input_SetGetSrcStatusModeForAtvScan(void);
void DRTPF_PD_Input_GetHDMIStatus(void);
uint32_t DRTPF_PD_Input_SetDualMono(uint32_t mode);
void DRTPF_PD_Input_SetTsSerialInputPinNum(uint32_t pin);

// Outputs.
uint32_t DRTPF_PD_Output_SetVideoMute(uint32_t mute);
uint32_t DRTPF_PD_Output_SetPanelBackLight(uint32_t on);
void DRTPF_PD_Output_GetPanelBackLight(uint32_t* out);
void DRTPF_PD_Output_SetPanelSize(int32_t width, int32_t height, int32_t third, int32_t fourth);
void DRTPF_PD_Output_GetPanelSize(int32_t* width, int32_t* height, int32_t* third, int32_t* fourth);
uint32_t DRTPF_PD_Output_SetPictureScaling(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e,
                                           int32_t f, int32_t g, int32_t h, int32_t k, int32_t m);
uint32_t DRTPF_PD_Output_SetPicturePosition(int32_t x_start, int32_t x_end, int32_t y_start,
                                            int32_t y_end);
void DRTPF_PD_Output_GetRealPicturePosition(int32_t* x_start, int32_t* x_end, int32_t* y_start,
                                            int32_t* y_end);
uint32_t DRTPF_PD_Output_FreezePicture(uint32_t on);
uint32_t DRTPF_PD_Output_SetUSBportPower(uint32_t on);
void DRTPF_PD_Output_SelUSBPowerCircuitType_DBG(uint32_t type);
uint32_t DRTPF_PD_Output_SetStartUpLogoDisplay(uint32_t on);
uint32_t DRTPF_PD_Output_DrawColour(uint32_t colour);
uint32_t DRTPF_PD_Output_DrawPattern(uint32_t pattern);
uint32_t DRTPF_PD_Output_DrawStop();
uint32_t DRTPF_PD_Output_SwitchTsOutPath(void);
uint32_t DRTPF_PD_Output_SetLEDPattern(uint32_t pattern);
uint32_t DRTPF_PD_Output_IsUSBOverCurrent(uint32_t* out);
uint32_t DRTPF_PD_Output_SetWiFiUSBportPower(uint32_t on);
void DRTPF_PD_Output_SetLEDPattern_DBG(void);
uint32_t DRTPF_PD_Output_EnableLVDS(uint32_t on);
uint32_t DRTPF_PD_PanelControll(uint32_t on);
uint32_t DRTPF_PD_Output_ConnectAudio(uint32_t on);
uint32_t DRTPF_PD_Output_SetAudioVolume(uint32_t volume);
uint32_t DRTPF_PD_Output_SetAudioBalance(uint32_t balance);
uint32_t DRTPF_PD_Output_SetAudioBassTreble(uint32_t bass, uint32_t treble);
uint32_t DRTPF_PD_Output_SetAudioTypeHeadphone(uint32_t type);
uint32_t DRTPF_PD_Output_SetAudioSurround(uint32_t on);
uint32_t DRTPF_PD_Output_SetTsSpdifCopyLevel(uint32_t level);
uint32_t DRTPF_PD_Output_SetTsSpdifAacBitstream(uint32_t on);
void DRTPF_PD_Output_SetAudioSpeakerAmpPowerOn(uint32_t on);
void DRTPF_PD_Output_SetAudioFsForTs(uint32_t fs);
void DRTPF_PD_Output_SetAudioChannelNumForTs(uint32_t count);
void DRTPF_PD_Output_SetTsSpdifAacBitstreamRunning(uint32_t on);
void DRTPF_PD_Output_Reset3DNR_4_CVBS_YC(void);
void DRTPF_PD_Output_EnableVssw(uint32_t on);
void DRTPF_PD_Input_ResetCalibrationForDterminal(void);
uint32_t DRTPF_PD_Input_GetCalibrationForAnalogRGB(uint32_t type, uint32_t* value);
void DRTPF_PD_Input_SetHsyncThresholdForDTerminal(uint32_t value);
void DRTPF_PD_Input_GetHsyncThresholdForDTerminal(uint32_t* value);
void DRTPF_PD_Input_ResetHsyncThresholdForDTerminal(void);
void DRTPF_PD_Input_GetPCSignalInfo(void* info);
uint32_t DRTPF_PD_Input_DoCalibrationForDterminal(void);
uint32_t DRTPF_PD_Input_DoCalibrationForAnalogRGB();
uint32_t DRTPF_PD_Input_SetAdjustIFVCOMode(void);
void DRTPF_PD_Input_GetCalibrationForDterminal(uint32_t type, uint32_t* a, uint32_t* b, uint32_t* c);

// Buses, watchdog, reset and temperature.
uint32_t _io_ctrl_gpio_read(uint32_t port, uint32_t* level);
uint32_t _io_ctrl_i2c_write(uint32_t channel, uint32_t address, uint32_t reg, uint8_t value);
uint32_t _io_ctrl_i2c_read(uint32_t channel, uint32_t address, uint32_t reg, uint8_t* value);
uint32_t _io_ctrl_i2c_read_regs(uint32_t channel, uint32_t address, uint32_t reg, uint8_t* buf,
                                uint32_t count);
uint32_t DRTPF_PD_IO_I2C_Read_ForPD(uint32_t channel, uint32_t address, uint32_t reg, uint8_t* value);
uint32_t DRTPF_PD_IO_I2C_Write_ForPD(uint32_t channel, uint32_t address, uint32_t reg, uint8_t value);
uint32_t _io_ctrl_mem_read(uint32_t address, uint32_t* value);
uint32_t DRTPF_PD_IO_GPIO_READ_ForPD(uint32_t port, uint32_t* level);
uint32_t DRTPF_PD_IO_GPIO_WRITE_ForPD(uint32_t port, uint32_t level);
uint32_t _io_ctrl_gpio_write(uint32_t port, uint32_t level);
uint32_t _io_ctrl_mem_write(uint32_t address, uint32_t value);
uint32_t _io_ctrl_kernel_malloc(uint32_t size);
void _io_ctrl_kernel_free(uint32_t address);
void _io_ctrl_gpio_write_dbg(uint32_t port, uint32_t level);
void _io_ctrl_i2c_write_dbg(uint32_t channel, uint32_t address, uint32_t reg, uint32_t value);
void _io_ctrl_i2c_write_extention_dbg(uint32_t channel, uint32_t address, uint32_t reg,
                                      uint32_t value);
void _io_ctrl_i2c_read_dbg(uint32_t channel, uint32_t address, uint32_t reg);
void _io_ctrl_gpio_read_dbg(uint32_t port);
void _io_ctrl_mem_write_dbg(uint32_t address, uint32_t value);
void _io_ctrl_mem_read_dbg(uint32_t address);
uint32_t DRTPF_PD_IO_WatchDog_Start(void);
uint32_t DRTPF_PD_IO_WatchDog_Reset();
uint32_t DRTPF_PD_IO_WatchDog_Stop();
uint32_t DRTPF_PD_IO_SelfReset();
// Reads /sys/class/thermal/thermal_zone0/temp below the board root.
uint32_t DRTPF_PD_GetChipTemperature(int32_t* out);

// Where the temperature file is looked for ("" = the host's root; tests give a fake tree).
void DRTPF_PD_IO_SetSysRoot(const char* root);
// Back to the state at load: no mutex, sources 0, muted, panel 1366 x 768, lines not printed.
void DRTPF_PD_IO_ResetForTests(void);
