// Addresses of the product's web site and support contact.
export const SITE_URL = "https://quivermantle.app";
export const CREDENTIALS_GUIDE_URL = `${SITE_URL}/guides/cloudflare-credentials/`;
export const SUPPORT_EMAIL = "support@quivermantle.app";
