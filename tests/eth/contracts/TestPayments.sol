// SPDX-License-Identifier: UNLICENSED
// A stand-in for the payments contract on a local chain: the same functions, events and custom
// errors as the deployed contract, with a settable price and simple bookkeeping behind them.
pragma solidity 0.8.28;

library BlindingFactorsLib {
    struct Amount {
        bytes32 elementName;
        uint256 amount;
    }
}

struct ElementOffset {
    bytes32 elementName;
    uint256 startOffset;
    uint256 endOffset;
}

struct BookedService {
    uint256 id;
    uint256 clusterId;
    uint256 price;
    bool confirmed;
    uint256 memberPayment;
    uint256 totalPaid;
    uint256 thresholdConfirmations;
    uint256 bookedAt;
    address[] members;
    address payer;
}

interface IClusterManager {}

interface IBlindingFactorsManager {}

contract TestPayments {
    struct ServiceRecord {
        uint256 id;
        uint256 clusterId;
        uint256 price;
        bool confirmed;
        uint256 memberPayment;
        uint256 totalPaid;
        uint256 thresholdConfirmations;
        uint256 bookedAt;
        address payer;
    }

    struct MemberStatus {
        bool confirmed;
        bool paid;
    }

    uint256 public constant MIN_CONFIRMATIONS_PERCENT = 51;
    uint256 public constant SERVICE_BOOKING_EXPIRATION_SECONDS = 3600;

    event AdminChanged(address previousAdmin, address newAdmin);
    event BeaconUpgraded(address indexed beacon);
    event Initialized(uint8 version);
    event OwnershipTransferred(address indexed previousOwner, address indexed newOwner);
    event ServiceBooked(uint256 indexed _id, address indexed _payer, ElementOffset[] offsets);
    event Upgraded(address indexed implementation);

    error ClusterNotFound();
    error ConfirmationFromNotMember();
    error NoPendingRewards();
    error NotEnoughPaid();
    error NotServicePayer();
    error PriceNotSet();
    error ServiceAlreadyConfirmed();
    error ServiceAlreadyPaid();
    error ServiceBookingExpired();
    error ServiceBookingNotExpired();
    error ServiceIdNotFound();
    error TransferFailure();

    uint256 public servicePrice;
    address public owner;
    mapping(uint256 => ServiceRecord) public bookedServices;
    mapping(uint256 => mapping(address => MemberStatus)) public memberStatus;
    mapping(address => uint256) public rewards;

    uint256 private nextServiceId = 1;
    mapping(bytes32 => uint256) private nextOffset;

    constructor() {
        owner = msg.sender;
        emit OwnershipTransferred(address(0), msg.sender);
    }

    function bookService(uint256 _clusterId, BlindingFactorsLib.Amount[] calldata amounts) external payable {
        if (servicePrice == 0) revert PriceNotSet();
        if (msg.value < servicePrice) revert NotEnoughPaid();
        uint256 id = nextServiceId++;
        ElementOffset[] memory offsets = new ElementOffset[](amounts.length);
        for (uint256 i = 0; i < amounts.length; i++) {
            bytes32 name = amounts[i].elementName;
            uint256 start = nextOffset[name];
            uint256 end = start + amounts[i].amount;
            nextOffset[name] = end;
            offsets[i] = ElementOffset(name, start, end);
        }
        bookedServices[id] = ServiceRecord(id, _clusterId, msg.value, false, 0, msg.value, 0, block.timestamp, msg.sender);
        emit ServiceBooked(id, msg.sender, offsets);
    }

    function confirmServiceDone(uint256 _serviceId) external {
        ServiceRecord storage s = bookedServices[_serviceId];
        if (s.id == 0) revert ServiceIdNotFound();
        if (s.confirmed) revert ServiceAlreadyConfirmed();
        s.confirmed = true;
    }

    function getBookedService(uint256 serviceId) external view returns (BookedService memory) {
        ServiceRecord storage s = bookedServices[serviceId];
        if (s.id == 0) revert ServiceIdNotFound();
        return BookedService(
            s.id, s.clusterId, s.price, s.confirmed, s.memberPayment, s.totalPaid, s.thresholdConfirmations,
            s.bookedAt, new address[](0), s.payer
        );
    }

    function getImplementation() external view returns (address) {
        return address(this);
    }

    function getServicePrice() external view returns (uint256) {
        return servicePrice;
    }

    function initialize(IClusterManager _clusterManager, IBlindingFactorsManager _blindingFactorsManager) external {
        _clusterManager;
        _blindingFactorsManager;
        emit Initialized(1);
    }

    function isServiceBookedByPayer(address payer, uint256 serviceId) external view returns (bool) {
        return bookedServices[serviceId].payer == payer && payer != address(0);
    }

    function payRewards(address payee) external {
        uint256 amount = rewards[payee];
        if (amount == 0) revert NoPendingRewards();
        rewards[payee] = 0;
        (bool ok,) = payee.call{value: amount}("");
        if (!ok) revert TransferFailure();
    }

    function proxiableUUID() external view returns (bytes32) {
        return bytes32(uint256(keccak256("eip1967.proxy.implementation")) - 1);
    }

    function recoverPayment(uint256 _serviceId) external {
        ServiceRecord storage s = bookedServices[_serviceId];
        if (s.id == 0) revert ServiceIdNotFound();
        if (s.payer != msg.sender) revert NotServicePayer();
        if (block.timestamp < s.bookedAt + SERVICE_BOOKING_EXPIRATION_SECONDS) revert ServiceBookingNotExpired();
        revert ServiceAlreadyPaid();
    }

    function renounceOwnership() external {
        emit OwnershipTransferred(owner, address(0));
        owner = address(0);
    }

    function setServicePrice(uint256 _servicePrice) external {
        servicePrice = _servicePrice;
    }

    function transferOwnership(address newOwner) external {
        emit OwnershipTransferred(owner, newOwner);
        owner = newOwner;
    }

    function upgradeTo(address newImplementation) external {
        emit Upgraded(newImplementation);
    }

    function upgradeToAndCall(address newImplementation, bytes memory data) external payable {
        data;
        emit Upgraded(newImplementation);
    }
}
