// SPDX-License-Identifier: UNLICENSED
// A stand-in for the layer-2 gas-price oracle predeploy: the same ten view and pure functions,
// answering from the local chain's own fee state.
pragma solidity 0.8.28;

contract TestGasPriceOracle {
    uint256 public constant DECIMALS = 6;

    constructor() {}

    function baseFee() external view returns (uint256) {
        return block.basefee;
    }

    function decimals() external pure returns (uint256) {
        return DECIMALS;
    }

    function gasPrice() external view returns (uint256) {
        return block.basefee;
    }

    function getL1Fee(bytes memory _data) external view returns (uint256) {
        return getL1GasUsed(_data) * block.basefee;
    }

    function getL1GasUsed(bytes memory _data) public view returns (uint256) {
        return _data.length * 16 + 2100;
    }

    function l1BaseFee() external view returns (uint256) {
        return block.basefee;
    }

    function overhead() external view returns (uint256) {
        return 188;
    }

    function scalar() external view returns (uint256) {
        return 684000;
    }

    function version() external view returns (string memory) {
        return "1.0.0";
    }
}
