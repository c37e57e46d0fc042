const dict: Record<string, string> = {};
export default dict;
