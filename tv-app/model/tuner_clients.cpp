#include "tv-app/model/tuner_clients.h"

#include <vector>

namespace mirsk {

std::shared_ptr<DevFinder> TransportLink::getDevFinder() {
  std::shared_ptr<DevFinder> finder;
  transport_.getDevFinder(finder);
  return finder;
}

void TransportLink::streamRecvError(uint32_t status, uint32_t command) {
  transport_.streamRecvError(NativeTransportImpl::ReceivingStatusType_t(status),
                             NativeTransportImpl::CommandType_t(command));
}

TunerSignalStatus signalStatusOf(const NativeTransportImpl::_TunerStatus& t) {
  TunerSignalStatus s;
  s.locked = t.locked != 0;
  s.cnr = t.cnr;
  s.ber = t.ber;
  s.frequency = t.frequency;
  s.agc = t.agc;
  s.bitrate = t.bitrate;
  s.needNetworkStationSearch = t.needNetworkStationSearch != 0;
  return s;
}

uint32_t TransportTunerClient::GetTunerState(TunerSignalStatus& status) {
  NativeTransportImpl::_TunerStatus t{};
  const uint32_t rc = transport_.GetTunerState(t);
  if (rc == 0) status = signalStatusOf(t);
  return rc;
}

uint32_t ProviderSettingsClient::getWlanInfo(CWlanInfo& info) {
  return transport_.serviceEventObserver()->getWlanInfo(info);
}

uint32_t ProviderSettingsClient::setWlanInfo(const CWlanInfo& info) {
  return transport_.serviceEventObserver()->setWlanInfo(info);
}

uint32_t ProviderSettingsClient::getRemoteSetting(uint32_t& mask, PortTransRule& udp,
                                                  PortTransRule& tcp) {
  return transport_.serviceEventObserver()->getRemoteSetting(&mask, &udp, &tcp);
}

uint32_t ProviderSettingsClient::setRemoteSetting(uint32_t mask, const PortTransRule& udp,
                                                  const PortTransRule& tcp) {
  return transport_.serviceEventObserver()->setRemoteSetting(mask, udp, tcp);
}

uint32_t ProviderSettingsClient::getFdXmppAccount(FdXmppAccount& account) {
  // The fields' own bounds, with their terminating zeros.
  std::vector<char> server(147), port(31), user(4115), pass(147), id(41);
  size_t ls = server.size(), lp = port.size(), lu = user.size(), lw = pass.size(), li = id.size();
  const uint32_t rc = transport_.serviceEventObserver()->getFdXmppAccount(
      server.data(), &ls, port.data(), &lp, user.data(), &lu, pass.data(), &lw, id.data(), &li);
  if (rc != 0) return rc;
  // Opaque bytes as received, without the terminating zero.
  auto bytes = [](const std::vector<char>& b, size_t n) {
    return quarn::Data(b.begin(), b.begin() + long(n ? n - 1 : 0));
  };
  account.server = bytes(server, ls);
  account.port = bytes(port, lp);
  account.userName = bytes(user, lu);
  account.password = bytes(pass, lw);
  account.resourceId = bytes(id, li);
  return 0;
}

}  // namespace mirsk
