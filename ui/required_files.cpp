#include "ui/ui.h"

// The first row is the executable itself.
const RequiredFile kRequiredFileTable[kRequiredFileCount] = {
    {"QRVN.xbe", 8228864},           {"default.xbe", 65536},           {"Telm.xbe", 4354048},
    {"dashupdate.xbe", 58421248},    {"update.xbe", 2326528},          {"xtalkamp.bin", 23084},
    {"qrvn.txt", 4},                 {"qrvs.xbx", 10240},              {"qrvs20001.sim", 4096},
    {"qrvs20002.sim", 4096},         {"QRVN/2_VI_WIDE_B.sfd", 36182016}, {"QRVN/4_VI_STD_B.sfd", 36595712},
    {"QRVN/bgm.afs", 335177728},     {"QRVN/voice.afs", 21843968},     {"QRVN/cg01.afs", 268677120},
    {"QRVN/cg02.afs", 272769024},    {"QRVN/cg03.afs", 306339840},     {"QRVN/cg04.afs", 297947136},
    {"QRVN/cg05.afs", 297947136},    {"QRVN/cg06.afs", 79734784},      {"QRVN/datadvd.afs", 381280256},
    {"QRVN/datahdd.afs", 267153408}, {"QRVN/datahdd2.afs", 415268864}, {"QRVN/qrvn_op.sfd", 553394176},
    {"QRVN/QRV_G4.sfd", 482758656},  {"QRVN/ombra.aix", 3102720},      {"Media/ArialUni.Ttf", 23274572},
    {"Media/dlcustom.xpr", 1574912}, {"Media/Fonts/Font.xpr", 69632},  {"Media/Sound.xsb", 684},
    {"Media/Wave.xwb", 190012},
};
