window.__KAVRI_BACKEND__ = "https://api.kavri.com";
