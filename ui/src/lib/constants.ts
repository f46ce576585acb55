export const PRODUCT_NAME = "Kestrune";
export const VERSION: string = __KESTRUNE_VERSION__;
