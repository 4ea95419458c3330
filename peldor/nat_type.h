// Classification results of the STUN client and the NAT type codes published
// in the NAT record.
#pragma once

enum StunNatResult {
    STUN_NAT_ERROR = -1,
    STUN_NAT_OPEN = 0,
    STUN_NAT_BLOCKED = 1,
    STUN_NAT_SYMMETRIC_FIREWALL = 2,
    STUN_NAT_FULL_CONE = 3,
    STUN_NAT_SYMMETRIC = 4,
    STUN_NAT_RESTRICTED_CONE = 5,
    STUN_NAT_PORT_RESTRICTED_CONE = 6,
};

enum NatType {
    NAT_TYPE_OPEN = 0,
    NAT_TYPE_FULL_CONE = 2,
    NAT_TYPE_RESTRICTED_CONE = 3,
    NAT_TYPE_PORT_RESTRICTED_CONE = 4,
    NAT_TYPE_SYMMETRIC = 5,
    NAT_TYPE_UNKNOWN = 255,
};

// The type for a classification; without a mapped address it is always unknown.
inline int NatTypeFromResult(int result, bool haveMapped)
{
    if (!haveMapped)
        return NAT_TYPE_UNKNOWN;
    switch (result) {
    case STUN_NAT_OPEN: return NAT_TYPE_OPEN;
    case STUN_NAT_FULL_CONE: return NAT_TYPE_FULL_CONE;
    case STUN_NAT_RESTRICTED_CONE: return NAT_TYPE_RESTRICTED_CONE;
    case STUN_NAT_PORT_RESTRICTED_CONE: return NAT_TYPE_PORT_RESTRICTED_CONE;
    case STUN_NAT_BLOCKED:
    case STUN_NAT_SYMMETRIC_FIREWALL:
    case STUN_NAT_SYMMETRIC: return NAT_TYPE_SYMMETRIC;
    default: return NAT_TYPE_UNKNOWN;
    }
}
