export const PRODUCT_NAME = "Kestrune";
export const VERSION = "0.1.0";
