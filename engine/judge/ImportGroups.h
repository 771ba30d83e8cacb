// Imported functions grouped by the behaviour they serve, our own table. Each row says where
// the knowledge comes from: the MITRE ATT&CK technique whose procedure examples name the call,
// or Microsoft's API documentation for what the call does. Names match without their A/W suffix.
#pragma once

namespace tessaly::judge {

struct ImportGroupRow {
    const char* behaviour;
    const char* function;
    const char* source;
};

inline constexpr ImportGroupRow kImportGroups[] = {
    // Writing into and running code in another process.
    {"injection", "VirtualAllocEx", "MITRE ATT&CK T1055 Process Injection"},
    {"injection", "WriteProcessMemory", "MITRE ATT&CK T1055 Process Injection"},
    {"injection", "CreateRemoteThread", "MITRE ATT&CK T1055.001 DLL Injection"},
    {"injection", "CreateRemoteThreadEx", "MITRE ATT&CK T1055.001 DLL Injection"},
    {"injection", "NtCreateThreadEx", "MITRE ATT&CK T1055 Process Injection"},
    {"injection", "QueueUserAPC", "MITRE ATT&CK T1055.004 Asynchronous Procedure Call"},
    {"injection", "NtQueueApcThread", "MITRE ATT&CK T1055.004 Asynchronous Procedure Call"},
    {"injection", "SetThreadContext", "MITRE ATT&CK T1055.012 Process Hollowing"},
    {"injection", "NtUnmapViewOfSection", "MITRE ATT&CK T1055.012 Process Hollowing"},
    {"injection", "ZwUnmapViewOfSection", "MITRE ATT&CK T1055.012 Process Hollowing"},
    {"injection", "NtMapViewOfSection", "MITRE ATT&CK T1055 Process Injection"},
    {"injection", "SetWindowsHookEx", "MITRE ATT&CK T1056.004 Credential API Hooking / Microsoft Learn SetWindowsHookExW"},
    {"injection", "RtlCreateUserThread", "MITRE ATT&CK T1055 Process Injection"},
    // Looking for a debugger.
    {"anti_debugging", "IsDebuggerPresent", "MITRE ATT&CK T1622 Debugger Evasion"},
    {"anti_debugging", "CheckRemoteDebuggerPresent", "MITRE ATT&CK T1622 Debugger Evasion"},
    {"anti_debugging", "NtQueryInformationProcess", "MITRE ATT&CK T1622 Debugger Evasion"},
    {"anti_debugging", "NtSetInformationThread", "MITRE ATT&CK T1622 Debugger Evasion (ThreadHideFromDebugger)"},
    {"anti_debugging", "OutputDebugString", "MITRE ATT&CK T1622 Debugger Evasion"},
    {"anti_debugging", "DebugActiveProcess", "Microsoft Learn DebugActiveProcess"},
    // Talking to the network.
    {"networking", "WSAStartup", "Microsoft Learn Winsock (winsock2.h)"},
    {"networking", "socket", "Microsoft Learn Winsock (winsock2.h)"},
    {"networking", "connect", "Microsoft Learn Winsock (winsock2.h)"},
    {"networking", "send", "Microsoft Learn Winsock (winsock2.h)"},
    {"networking", "recv", "Microsoft Learn Winsock (winsock2.h)"},
    {"networking", "gethostbyname", "Microsoft Learn Winsock (winsock2.h)"},
    {"networking", "getaddrinfo", "Microsoft Learn Winsock (ws2tcpip.h)"},
    {"networking", "InternetOpen", "MITRE ATT&CK T1071.001 Web Protocols / Microsoft Learn WinINet"},
    {"networking", "InternetOpenUrl", "MITRE ATT&CK T1071.001 Web Protocols / Microsoft Learn WinINet"},
    {"networking", "InternetConnect", "MITRE ATT&CK T1071.001 Web Protocols / Microsoft Learn WinINet"},
    {"networking", "HttpSendRequest", "MITRE ATT&CK T1071.001 Web Protocols / Microsoft Learn WinINet"},
    {"networking", "WinHttpOpen", "MITRE ATT&CK T1071.001 Web Protocols / Microsoft Learn WinHTTP"},
    {"networking", "WinHttpSendRequest", "MITRE ATT&CK T1071.001 Web Protocols / Microsoft Learn WinHTTP"},
    {"networking", "URLDownloadToFile", "MITRE ATT&CK T1105 Ingress Tool Transfer"},
    // Encrypting and hashing.
    {"crypto", "CryptAcquireContext", "MITRE ATT&CK T1486 Data Encrypted for Impact / Microsoft Learn CryptoAPI"},
    {"crypto", "CryptEncrypt", "MITRE ATT&CK T1486 Data Encrypted for Impact / Microsoft Learn CryptoAPI"},
    {"crypto", "CryptDecrypt", "Microsoft Learn CryptoAPI"},
    {"crypto", "CryptGenKey", "Microsoft Learn CryptoAPI"},
    {"crypto", "CryptImportKey", "Microsoft Learn CryptoAPI"},
    {"crypto", "CryptCreateHash", "Microsoft Learn CryptoAPI"},
    {"crypto", "BCryptEncrypt", "Microsoft Learn CNG (bcrypt.h)"},
    {"crypto", "BCryptDecrypt", "Microsoft Learn CNG (bcrypt.h)"},
    {"crypto", "BCryptGenerateSymmetricKey", "Microsoft Learn CNG (bcrypt.h)"},
    {"crypto", "BCryptOpenAlgorithmProvider", "Microsoft Learn CNG (bcrypt.h)"},
    // Surviving a restart.
    {"persistence", "RegSetValueEx", "MITRE ATT&CK T1547.001 Registry Run Keys / Startup Folder"},
    {"persistence", "RegCreateKeyEx", "MITRE ATT&CK T1547.001 Registry Run Keys / Startup Folder"},
    {"persistence", "CreateService", "MITRE ATT&CK T1543.003 Windows Service"},
    {"persistence", "ChangeServiceConfig", "MITRE ATT&CK T1543.003 Windows Service"},
    {"persistence", "StartServiceCtrlDispatcher", "MITRE ATT&CK T1543.003 Windows Service"},
    {"persistence", "SchRpcRegisterTask", "MITRE ATT&CK T1053.005 Scheduled Task"},
};

}  // namespace tessaly::judge
