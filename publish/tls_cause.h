// Why a TLS connection failed, in words an operator can act on: Paho only says "TCP/TLS connect
// failure", so a handshake of our own asks OpenSSL what it found wrong with the broker's
// certificate.
#pragma once

#include "mqtt_settings.h"

#include <string>

// "certificate not trusted", "host name does not match", "CA file unusable", each with OpenSSL's
// own words; empty when the certificate is not the cause or the broker cannot be reached.
// `opensslErrors` is what Paho passed on from OpenSSL for the failed attempt. Blocks for at most a
// few seconds.
std::string tlsCause(const MqttSettings& settings, const std::string& opensslErrors);
